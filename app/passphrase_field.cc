/*
 * Prepares passphrase fields, empties them into a caller's buffer and measures their text.
 * takePassphrase wipes its UTF-16 and UTF-8 copies as soon as each is used up.
 */
#include "app/passphrase_field.h"

#include <QByteArray>
#include <QLineEdit>

#include "core/zt_memory.h"

void makePassphraseField(QLineEdit* field) {
    field->setEchoMode(QLineEdit::Password);
    field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                               Qt::ImhNoAutoUppercase);
}

void takePassphrase(QLineEdit* field, ZtBuffer& out, u32 maxBytes) {
    out.release();
    QString text = field->text();
    // setText, unlike clear, also drops the field's undo history, which holds every typed
    // character; `text` is then the only holder of its characters.
    field->setText(QString());
    QByteArray utf8 = text.toUtf8();
    // Non-const data() would detach and wipe a mere copy if the string were still shared, so the
    // field has to be emptied first.
    if (!text.isEmpty()) ztCleanseMemory(text.data(), sizeof(QChar) * u64(text.size()));
    // The cut counts bytes and may split a character: 50 two-byte characters with a limit of 99
    // keep 49 and a half.
    const u32 length =
        static_cast<u32>(utf8.size()) < maxBytes ? static_cast<u32>(utf8.size()) : maxBytes;
    if (length) out.assign(utf8.constData(), length);
    if (!utf8.isEmpty()) ztCleanseMemory(utf8.data(), u64(utf8.size()));
}

int passphraseCharacters(const QString& text) {
    int count = 0;
    for (const QChar c : text)
        if (!c.isLowSurrogate()) ++count;
    return count;
}

u32 passphraseBytes(const QString& text) {
    u32 bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        // A surrogate pair counts 4 bytes, a lone surrogate 3.
        if (c < 0x80)
            bytes += 1;
        else if (c < 0x800)
            bytes += 2;
        else if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
                 text.at(i + 1).isLowSurrogate())
            bytes += 4, ++i;
        else
            bytes += 3;
    }
    return bytes;
}
