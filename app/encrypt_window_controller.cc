/*
 * Asks how an archive is to be encrypted: by passphrase, for recipients' certificates, or both.
 * One class builds either a passphrase-only form or a full form with a recipient table, and
 * bShowRecipient_ tells the two apart in later calls. The rows live in the dialog's recipients_
 * vector, which the table model reads and changes through its owner pointer. Certificates come in
 * from two stores at construction and later from searches, in both cases through addRecipient,
 * which keeps one entry per thumbprint. OK checks the passphrase first, then the recipients, and
 * the dialog closes with kOK only when both pass.
 */
#include "app/encrypt_window_controller.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QCollator>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "api/zt_cert_config_data.h"
#include "api/zt_certificate_factories.h"
#include "api/zt_option_data.h"
#include "app/app_log.h"
#include "app/certificate.h"
#include "app/modal_sheet.h"
#include "app/passphrase_field.h"
#include "app/string_conversion.h"
#include "core/zt_exception.h"
#include "options/certificate_store_filter.h"

namespace {

// The shortest passphrase, in characters.
constexpr int kMinPassphraseCharacters = 8;
// The purpose flags of the recipient lists: encryption recipients.
constexpr u32 kRecipientPurpose = ZT_FILTER_CERT_ENCRYPT;
// Search flags: encryption, X.509 allowed (and 0x2, the strict checks, when the set asks).
constexpr u32 kSearchFlags = 5;
constexpr u32 kStrictSearchFlags = 7;

// The "localised case-insensitive comparison" of the name column.
QCollator nameCollator() {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

// A missing set gives 0, and so does an option for which getInt32 writes nothing, because its
// result is not looked at and `value` starts at 0.
u32 optionValue(ZtGUIOptionData* set, u32 id) {
    u32 value = 0;
    if (set) set->getInt32(id, &value);
    return value;
}

}  // namespace

// The recipient table's rows: the dialog's recipients in their current order.
class RecipientTableModel : public QAbstractTableModel {
public:
    // The model owns no rows, so what the view shows is whatever recipients_ holds at that moment.
    // While a model exists, adding, removing or reordering entries has to go through its methods,
    // or the view is not told. The dialog is also its QObject parent and deletes it.
    explicit RecipientTableModel(EncryptWindowController* owner)
        : QAbstractTableModel(owner), owner_(owner) {}

    // The table is flat: Qt asks for children with a valid parent index, and a row has none.
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(owner_->recipients_.size());
    }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : EncryptWindowController::kColumnCount;
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
        switch (section) {
            case EncryptWindowController::kColumnSelect: return QObject::tr("Use");
            case EncryptWindowController::kColumnName: return QObject::tr("Name");
            case EncryptWindowController::kColumnExpire: return QObject::tr("Expires");
            default: return QVariant();
        }
    }

    // Roles that a column does not serve get an empty QVariant, which makes Qt use its default.
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount(QModelIndex())) return QVariant();
        const Certificate& c = *owner_->recipients_[size_t(index.row())];
        switch (index.column()) {
            case EncryptWindowController::kColumnSelect:
                if (role == Qt::CheckStateRole) return c.enable() ? Qt::Checked : Qt::Unchecked;
                // The checkbox cell has no text of its own, so a screen reader is given the
                // subject name to tell whose box it is.
                if (role == Qt::AccessibleTextRole) return c.subjectName();
                return QVariant();
            case EncryptWindowController::kColumnName:
                if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
                    return c.subjectName();
                return QVariant();
            case EncryptWindowController::kColumnExpire:
                // A certificate without a valid end date leaves the cell blank. Otherwise the time
                // is converted to the local zone before it is formatted.
                if ((role == Qt::DisplayRole || role == Qt::AccessibleTextRole) &&
                    c.notAfter().isValid())
                    return QLocale().toString(c.notAfter().toLocalTime(), QLocale::ShortFormat);
                return QVariant();
            default: return QVariant();
        }
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (index.column() == EncryptWindowController::kColumnSelect) f |= Qt::ItemIsUserCheckable;
        return f;
    }

    // Accepts a check state for the checkbox column only and stores it in the shared Certificate,
    // so other holders of that entry see the change too.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (!index.isValid() || index.column() != EncryptWindowController::kColumnSelect ||
            role != Qt::CheckStateRole || index.row() >= rowCount(QModelIndex()))
            return false;
        // Qt::Checked is 2, so a partly checked state (1) counts as off, the same as 0.
        owner_->recipients_[size_t(index.row())]->setEnable(value.toInt() == Qt::Checked);
        // The signal spans the cells from the checkbox to the last column, so the view repaints
        // them all.
        emit dataChanged(index, index.siblingAtColumn(EncryptWindowController::kColumnCount - 1));
        return true;
    }

    // Flips one row's mark by way of setData, so that the view is notified. Row -1, which an
    // invalid index gives, is ignored.
    void toggle(int row) {
        if (row < 0 || row >= rowCount(QModelIndex())) return;
        const bool on = owner_->recipients_[size_t(row)]->enable();
        setData(index(row, EncryptWindowController::kColumnSelect),
                on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }

    // Reorders recipients_ itself, so the dialog's loops over the vector see the new order as
    // well. Sorting by the checkbox column leaves the order as it was.
    void sort(int column, Qt::SortOrder order) override {
        auto& list = owner_->recipients_;
        emit layoutAboutToBeChanged();
        if (column == EncryptWindowController::kColumnName) {
            const QCollator collator = nameCollator();
            // The sort is stable: rows that compare equal keep their earlier order, so sorting by
            // name and then by expiry leaves names in order within one date. Both directions use a
            // strict comparison (c < 0 or c > 0), because std::stable_sort needs equal items to
            // compare false either way.
            std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) {
                const int c = collator.compare(a->subjectName(), b->subjectName());
                return order == Qt::AscendingOrder ? c < 0 : c > 0;
            });
        } else if (column == EncryptWindowController::kColumnExpire) {
            std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) {
                return order == Qt::AscendingOrder ? a->notAfter() < b->notAfter()
                                                   : b->notAfter() < a->notAfter();
            });
        }
        emit layoutChanged();
    }

    // Makes the view read all rows again after an entry was changed behind the model's back. A
    // reset also drops the view's selection and current row.
    void reload() {
        beginResetModel();
        endResetModel();
    }
    void append(std::shared_ptr<Certificate> entry) {
        const int row = rowCount(QModelIndex());
        // This must come before push_back, since rowCount reads the vector and Qt expects the old
        // count here. With 3 rows the new one is announced as first 3, last 3.
        beginInsertRows(QModelIndex(), row, row);
        owner_->recipients_.push_back(std::move(entry));
        endInsertRows();
    }
    void replace(std::vector<std::shared_ptr<Certificate>> entries) {
        beginResetModel();
        owner_->recipients_ = std::move(entries);
        endResetModel();
    }

private:
    EncryptWindowController* owner_;
};

// `encryptCert` may be null; when given, it is only compared by issuer and serial to tick the
// matching row. The passphrase-only form returns early and never loads a store or sets up the
// certificate search. In the full form buildFull comes first, so that the model exists when the
// stores add their rows.
EncryptWindowController::EncryptWindowController(ZtSession* session,
                                                 std::shared_ptr<Certificate> encryptCert,
                                                 ZtGUIOptionData* optionData, u32 cryptFlags,
                                                 bool requireEncrypt, QWidget* parent)
    : QDialog(parent),
      encryptFlags_(cryptFlags),
      bShowRecipient_(!passphraseOnly(cryptFlags)),
      bRequireEncrypt_(requireEncrypt),
      session_(session) {
    setWindowTitle(tr("Encrypt Archive"));
    if (!bShowRecipient_) {
        buildPassphraseOnly();
        windowDidLoad();
        return;
    }
    buildFull();
    QString issuer;
    QString serial;
    if (encryptCert) {
        issuer = encryptCert->issuer();
        serial = encryptCert->serial();
    }
    // A certificate found in both stores gives one row, because addRecipient matches the second
    // against the first by thumbprint.
    pMyStore_ = loadCertificateStore(session, ZT_CERT_STORE_MY, optionData);
    addStore(pMyStore_.get(), issuer, serial);
    pOtherStore_ = loadCertificateStore(session, ZT_CERT_STORE_ADDRESS_BOOK, optionData);
    addStore(pOtherStore_.get(), issuer, serial);
    // Rows were appended in store order, so they are sorted once here to agree with the sort
    // indicator set in buildFull.
    model_->sort(kColumnName, Qt::AscendingOrder);

    ZtCertConfigData* config = nullptr;
    if (optionData) {
        void* object = nullptr;
        // The configuration object is used only when the option is flagged as on; otherwise the
        // search manager is initialized with a null configuration.
        if (optionData->getObject(ZT_OPT_CERT_CONFIG, &object) & ZT_OPTION_ON)
            config = static_cast<ZtCertConfigData*>(object);
        strictChecks_ = optionValue(optionData, ZT_OPT_ENCRYPT_STRICT_FLAGS);
    }
    certStoreMgr_.initialize(session, config, nullptr, nullptr);
    windowDidLoad();
}

EncryptWindowController::~EncryptWindowController() {
    // Members such as recipients_ are destroyed before the QWidget base deletes the child widgets.
    // Detaching the model while the vector is still alive keeps the view from asking for rows that
    // are gone. The passphrase-only form has no table.
    if (tableRecipient_) tableRecipient_->setModel(nullptr);
}

ZtPtr<ZtCertificateStore> EncryptWindowController::loadCertificateStore(
    ZtSession* session, u32 storeType, ZtGUIOptionData* optionData) {
    // Two separate settings go into the filter: the revocation option becomes the `strict`
    // argument, while the strict option decides whether its flags are passed as `checks` or 0 is.
    const bool strict = optionValue(optionData, ZT_OPT_ENCRYPT_REVOCATION) != 0;
    const u32 checks = optionValue(optionData, ZT_OPT_ENCRYPT_STRICT) != 0
                           ? optionValue(optionData, ZT_OPT_ENCRYPT_STRICT_FLAGS)
                           : 0;
    try {
        return ztFilterCertificateStore(session, storeType, kRecipientPurpose, strict, checks,
                                        nullptr, nullptr);
    } catch (const ZtException& e) {
        // The dialog still offers a passphrase and the search.
        appLog(QStringLiteral("The certificate store %1 could not be read, status %2")
                   .arg(storeType)
                   .arg(e.code));
        // addStore takes null as a store with nothing to add, so one unreadable store does not
        // keep the other from being listed.
        return nullptr;
    }
}

void EncryptWindowController::addStore(ZtCertificateStore* store, const QString& issuer,
                                       const QString& serial) {
    // Adds the store's usable certificates unticked, then ticks the one that matches `issuer` and
    // `serial`.
    if (!store) return;
    ZtPtr<ZtCertificateIterator> it = store->getIterator(0);
    if (!it) return;
    // The loop ends when next() returns an empty pointer.
    while (ZtPtr<ZtCertificate> cert = it->next()) {
        ZtString algorithm;
        // Only encryption keys whose algorithm reads as RSA are listed; one whose algorithm text
        // cannot be obtained is skipped like any other kind.
        if (!cert->isEncryptionKey() || !cert->getText(algorithm, ZT_CERT_KEY_ALGORITHM) ||
            !(algorithm == L"RSA"))
            continue;
        std::shared_ptr<Certificate> entry = addRecipient(cert.get(), false);
        // Both values have to match, because a serial number is unique only within its issuer. An
        // empty issuer, as when no certificate was handed in, ticks nothing.
        if (!issuer.isEmpty() && entry->issuer() == issuer && entry->serial() == serial)
            entry->setEnable(true);
    }
}

std::shared_ptr<Certificate> EncryptWindowController::addRecipient(ZtCertificate* certificate,
                                                                   bool enable) {
    // The SHA-1 thumbprint is the identity of a row. A certificate that is already listed is not
    // added again; its mark is set to `enable`, which can also clear it, and the existing entry is
    // returned.
    ZtString thumbprint;
    certificate->getText(thumbprint, ZT_CERT_SHA1);
    const QString key = ZtCSTR2NSString(thumbprint.c_str(), thumbprint.getLength());
    for (const auto& entry : recipients_) {
        if (entry->thumbprint() == key) {
            entry->setEnable(enable);
            // setEnable on the entry sends no model signal, so the view has to be told separately.
            if (model_) model_->reload();
            return entry;
        }
    }
    std::shared_ptr<Certificate> entry = Certificate::create(certificate);
    entry->setEnable(enable);
    // With a model the entry must go in through append, which announces the row; the vector is
    // written directly only where no model exists.
    if (model_)
        model_->append(entry);
    else
        recipients_.push_back(entry);
    return entry;
}

void EncryptWindowController::setRecipients(std::vector<std::shared_ptr<Certificate>> recipients) {
    // Replaces the whole list, marks included, since these are kept in the Certificate objects.
    if (model_)
        model_->replace(std::move(recipients));
    else
        recipients_ = std::move(recipients);
}

// ---- The two forms ------------------------------------------------------------------------------

namespace {

QLineEdit* newPassphraseField(QWidget* parent, const char* name, const QString& accessible) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(QLatin1String(name));
    makePassphraseField(field);
    field->setAccessibleName(accessible);
    return field;
}

QPushButton* newButton(QWidget* parent, const char* name, const QString& text,
                       const QString& accessible) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setAccessibleName(accessible);
    return button;
}

}  // namespace

// Creates neither the two checkboxes nor the recipient widgets and model. Code shared by both
// forms therefore has to test bShowRecipient_ or the pointer before using them.
void EncryptWindowController::buildPassphraseOnly() {
    setObjectName(QStringLiteral("EncryptPassphraseOnlyWindow"));
    textPassword_ = newPassphraseField(this, "textPassword", tr("Passphrase"));
    textConfirm_ = newPassphraseField(this, "textConfirm", tr("Confirm passphrase"));
    auto* intro = new QLabel(tr("Enter a passphrase to protect the archive."), this);
    intro->setWordWrap(true);
    intro->setMinimumWidth(360);
    auto* passLabel = new QLabel(tr("&Passphrase:"), this);
    passLabel->setBuddy(textPassword_);
    auto* confirmLabel = new QLabel(tr("&Confirm:"), this);
    confirmLabel->setBuddy(textConfirm_);

    buttonOK_ = newButton(this, "buttonOK", tr("OK"), tr("OK"));
    buttonSkip_ = newButton(this, "buttonSkip", tr("&Skip"), tr("Skip"));
    buttonCancel_ = newButton(this, "buttonCancel", tr("Cancel"), tr("Cancel"));
    auto* buttons = new QDialogButtonBox(this);
    // The roles only decide where the platform's style places each button. What a click does is
    // connected on the buttons themselves in windowDidLoad, not through the box's accepted and
    // rejected signals.
    buttons->addButton(buttonSkip_, QDialogButtonBox::ActionRole);
    buttons->addButton(buttonCancel_, QDialogButtonBox::RejectRole);
    buttons->addButton(buttonOK_, QDialogButtonBox::AcceptRole);

    auto* form = new QFormLayout;
    form->addRow(passLabel, textPassword_);
    form->addRow(confirmLabel, textConfirm_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(form);
    layout->addWidget(buttons);
    textPassword_->setFocus();
}

void EncryptWindowController::buildFull() {
    setObjectName(QStringLiteral("EncryptWindow"));

    boxPassword_ = new QGroupBox(tr("Passphrase"), this);
    boxPassword_->setObjectName(QStringLiteral("boxPassword"));
    checkPassword_ = new QCheckBox(tr("Encrypt with a pass&phrase"), boxPassword_);
    checkPassword_->setObjectName(QStringLiteral("checkPassword"));
    checkPassword_->setAccessibleName(tr("Encrypt with a passphrase"));
    textPassword_ = newPassphraseField(boxPassword_, "textPassword", tr("Passphrase"));
    textConfirm_ = newPassphraseField(boxPassword_, "textConfirm", tr("Confirm passphrase"));
    auto* passLabel = new QLabel(tr("P&assphrase:"), boxPassword_);
    passLabel->setBuddy(textPassword_);
    auto* confirmLabel = new QLabel(tr("&Confirm:"), boxPassword_);
    confirmLabel->setBuddy(textConfirm_);
    auto* passForm = new QFormLayout;
    passForm->addRow(passLabel, textPassword_);
    passForm->addRow(confirmLabel, textConfirm_);
    auto* passLayout = new QVBoxLayout(boxPassword_);
    passLayout->addWidget(checkPassword_);
    passLayout->addLayout(passForm);

    boxRecipient_ = new QGroupBox(tr("Recipients"), this);
    boxRecipient_->setObjectName(QStringLiteral("boxRecipient"));
    checkRecipient_ = new QCheckBox(tr("Encrypt for &recipients' certificates"), boxRecipient_);
    checkRecipient_->setObjectName(QStringLiteral("checkRecipient"));
    checkRecipient_->setAccessibleName(tr("Encrypt for recipients' certificates"));
    textRecipient_ = new QPlainTextEdit(boxRecipient_);
    textRecipient_->setObjectName(QStringLiteral("textRecipient"));
    textRecipient_->setAccessibleName(tr("Find recipients"));
    textRecipient_->setPlaceholderText(tr("Names or e-mail addresses, separated by ;"));
    // Tab would otherwise insert a tab character here and trap keyboard users in the field.
    textRecipient_->setTabChangesFocus(true);
    // Room for two lines plus 12 pixels: with a line spacing of 17 that is 17 * 2 + 12 = 46.
    textRecipient_->setFixedHeight(textRecipient_->fontMetrics().lineSpacing() * 2 + 12);
    // Lets eventFilter turn Enter into a search instead of a line break.
    textRecipient_->installEventFilter(this);
    auto* findLabel = new QLabel(tr("&Find:"), boxRecipient_);
    findLabel->setBuddy(textRecipient_);
    buttonRecipientSearch_ =
        newButton(boxRecipient_, "buttonRecipientSearch", tr("&Search"), tr("Search"));
    connect(buttonRecipientSearch_, &QPushButton::clicked, this,
            &EncryptWindowController::onRecipientSearch);

    tableRecipient_ = new QTableView(boxRecipient_);
    tableRecipient_->setObjectName(QStringLiteral("tableRecipient"));
    tableRecipient_->setAccessibleName(tr("Recipients"));
    model_ = new RecipientTableModel(this);
    tableRecipient_->setModel(model_);
    tableRecipient_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableRecipient_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Tab leaves the table instead of walking through its cells; the arrow keys still move between
    // rows.
    tableRecipient_->setTabKeyNavigation(false);
    tableRecipient_->verticalHeader()->hide();
    tableRecipient_->horizontalHeader()->setSectionResizeMode(kColumnSelect,
                                                              QHeaderView::ResizeToContents);
    tableRecipient_->horizontalHeader()->setSectionResizeMode(kColumnName, QHeaderView::Stretch);
    tableRecipient_->horizontalHeader()->setSectionResizeMode(kColumnExpire,
                                                              QHeaderView::ResizeToContents);
    // The indicator is set first because setSortingEnabled(true) sorts at once by whatever the
    // indicator shows. From then on a click on a header calls the model's sort.
    tableRecipient_->horizontalHeader()->setSortIndicator(kColumnName, Qt::AscendingOrder);
    tableRecipient_->setSortingEnabled(true);
    tableRecipient_->setMinimumSize(460, 150);
    // Lets eventFilter handle Space, so the current row can be ticked from whichever column is
    // current.
    tableRecipient_->installEventFilter(this);

    auto* findRow = new QHBoxLayout;
    findRow->addWidget(findLabel);
    findRow->addWidget(textRecipient_, 1);
    findRow->addWidget(buttonRecipientSearch_, 0, Qt::AlignTop);
    auto* recipientLayout = new QVBoxLayout(boxRecipient_);
    recipientLayout->addWidget(checkRecipient_);
    recipientLayout->addLayout(findRow);
    recipientLayout->addWidget(tableRecipient_, 1);

    buttonOK_ = newButton(this, "buttonOK", tr("OK"), tr("OK"));
    buttonSkip_ = newButton(this, "buttonSkip", tr("S&kip"), tr("Skip"));
    buttonCancel_ = newButton(this, "buttonCancel", tr("Cancel"), tr("Cancel"));
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(buttonSkip_, QDialogButtonBox::ActionRole);
    buttons->addButton(buttonCancel_, QDialogButtonBox::RejectRole);
    buttons->addButton(buttonOK_, QDialogButtonBox::AcceptRole);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(boxPassword_);
    layout->addWidget(boxRecipient_, 1);
    layout->addWidget(buttons);

    connect(checkPassword_, &QCheckBox::toggled, this, &EncryptWindowController::onCheckPassword);
    connect(checkRecipient_, &QCheckBox::toggled, this, &EncryptWindowController::onCheckRecipient);
}

void EncryptWindowController::windowDidLoad() {
    // Common last step of both forms, run after the widgets exist: it connects the buttons and
    // brings the widgets into line with the flags.
    buttonOK_->setDefault(true);
    connect(buttonOK_, &QPushButton::clicked, this, &EncryptWindowController::onOK);
    connect(buttonSkip_, &QPushButton::clicked, this, &EncryptWindowController::onSkip);
    connect(buttonCancel_, &QPushButton::clicked, this, &EncryptWindowController::onCancel);
    if (bShowRecipient_) {
        // The application note's flags: 1 passphrase, 2 certificates, 3 either.
        const QSignalBlocker blockPassword(checkPassword_);
        // With signals blocked, setting one box does not run a handler while the other still has
        // its old state. The handlers are called by hand below, once both are set.
        const QSignalBlocker blockRecipient(checkRecipient_);
        // A value of 3 ticks both boxes, 2 only the recipients' one. If neither bit is set, both
        // stay clear and OK starts disabled.
        checkPassword_->setChecked(encryptFlags_ & 0x1);
        checkRecipient_->setChecked(encryptFlags_ & 0x2);
    }
    onCheckPassword();
    onCheckRecipient();
    // In the passphrase-only form onCheckPassword leaves the fields alone for want of a checkbox,
    // so this is the call that sets them there.
    setPasswordFields(usesPassword());
    buttonSkip_->setEnabled(!bRequireEncrypt_);
    if (bShowRecipient_ && !checkPassword_->isChecked() && checkRecipient_->isChecked())
        textRecipient_->setFocus();
    else
        textPassword_->setFocus();
}

// ---- State
// ----------------------------------------------------------------------------------------

bool EncryptWindowController::usesPassword() const {
    // Without the recipient part a passphrase is the only means, so the answer is true. The short
    // circuit also keeps the missing checkbox from being touched.
    return !bShowRecipient_ || checkPassword_->isChecked();
}

bool EncryptWindowController::usesRecipients() const {
    return bShowRecipient_ && checkRecipient_->isChecked();
}

void EncryptWindowController::takePassphrase(ZtBuffer& out) {
    ::takePassphrase(textPassword_, out);
    // The confirmation goes into a local buffer that ends with this call; only the first field's
    // text reaches `out`. The `::` is needed because the plain name would find this member instead
    // of the free function.
    ZtSimpleSecureBuffer confirmation;
    ::takePassphrase(textConfirm_, confirmation);
}

void EncryptWindowController::setPasswordFields(bool enabled) {
    textPassword_->setEnabled(enabled);
    textConfirm_->setEnabled(enabled);
}

void EncryptWindowController::onCheckPassword() {
    if (checkPassword_) setPasswordFields(checkPassword_->isChecked());
    updateOKButton();
}

void EncryptWindowController::onCheckRecipient() {
    if (checkRecipient_) {
        // Only the widgets are switched. The marks in the rows stay, so clearing and ticking the
        // box again brings back the same choice, and onOK ignores them while it is clear.
        const bool on = checkRecipient_->isChecked();
        textRecipient_->setEnabled(on);
        buttonRecipientSearch_->setEnabled(on);
        tableRecipient_->setEnabled(on);
    }
    updateOKButton();
}

void EncryptWindowController::updateOKButton() {
    // The full form needs at least one of the two means; in the passphrase-only form the button
    // stays as it is.
    if (!bShowRecipient_) return;
    buttonOK_->setEnabled(checkPassword_->isChecked() || checkRecipient_->isChecked());
}

bool EncryptWindowController::eventFilter(QObject* watched, QEvent* event) {
    // Returning true swallows the key, so the watched widget never sees it; everything else goes
    // on to QDialog.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (watched == tableRecipient_ && key->key() == Qt::Key_Space &&
            key->modifiers() == Qt::NoModifier) {
            // With no current row the index gives -1, which toggle ignores.
            model_->toggle(tableRecipient_->currentIndex().row());
            return true;
        }
        // Shift+Enter is let through and so still starts a new line, which the search treats as a
        // separator.
        if (watched == textRecipient_ &&
            (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !(key->modifiers() & Qt::ShiftModifier)) {
            onRecipientSearch();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ---- Search -------------------------------------------------------------------------------------

void EncryptWindowController::sortRecipients() {
    // Sorts by the column and direction the user last chose in the header, not by a fixed one.
    if (!tableRecipient_) return;
    const QHeaderView* header = tableRecipient_->horizontalHeader();
    model_->sort(header->sortIndicatorSection(), header->sortIndicatorOrder());
}

void EncryptWindowController::onRecipientSearch() { searchRecipients(); }

int EncryptWindowController::searchRecipients() {
    // Returns how many names stayed unresolved, which onOK uses to decide whether to go on; an
    // empty field gives 0. For example, "one; two" followed by "three" on a new line becomes "one;
    // two;three;" and gives three entries after trimming. If only "two" is not found, it alone
    // stays in the field and the result is 1.
    if (!textRecipient_) return 0;
    QString text = textRecipient_->toPlainText();
    if (text.isEmpty()) return 0;
    text = text.trimmed();
    text.replace(QLatin1Char('\n'), QLatin1Char(';'));
    if (!text.endsWith(QLatin1Char(';'))) text += QLatin1Char(';');

    QStringList unresolved;
    bool added = false;
    const u32 flags = strictChecks_ ? kStrictSearchFlags : kSearchFlags;
    for (const QString& part : text.split(QLatin1Char(';'))) {
        const QString entry = part.trimmed();
        // The closing separator yields an empty last part, and doubled separators yield empty ones
        // in between. A field with nothing but blanks ends up here too, so it counts as resolved
        // and is cleared.
        if (entry.isEmpty()) continue;
        std::vector<ZtPtr<ZtCertificate>> found;
        try {
            // Going through UTF-32 joins surrogate pairs, giving one code point for each element
            // of Linux's 32-bit wchar_t.
            const std::u32string wide = entry.toStdU32String();
            const std::wstring name(wide.begin(), wide.end());
            certStoreMgr_.findPublicCert(name.c_str(), found, flags, strictChecks_);
        } catch (const ZtException& e) {
            // A directory that fails leaves its entry unresolved.
            appLog(QStringLiteral("Recipient search failed, code=%1").arg(e.code));
            // The call may have thrown after filling part of the list, so partial results are
            // dropped and the name counts as unresolved.
            found.clear();
        }
        if (found.empty()) {
            unresolved << entry;
            continue;
        }
        // One name can match several certificates, and each is added ticked. One that is already
        // in the table is ticked rather than listed twice.
        for (const ZtPtr<ZtCertificate>& cert : found) {
            addRecipient(cert.get(), true);
            added = true;
        }
    }
    if (!unresolved.isEmpty()) {
        // Names that were found are already in the table, so only the others are left for the user
        // to correct.
        textRecipient_->setPlainText(unresolved.join(QStringLiteral("; ")));
        alert(tr("Unable to resolve %1 recipients").arg(unresolved.size()));
    } else {
        textRecipient_->clear();
    }
    // New rows are appended at the end, so one sort after the loop puts them all in place.
    if (added) sortRecipients();
    return static_cast<int>(unresolved.size());
}

// ---- OK -----------------------------------------------------------------------------------------

void EncryptWindowController::alert(const QString& text) {
    showAlert(this, tr("Error"), text, QMessageBox::Ok, QMessageBox::Critical);
}

bool EncryptWindowController::checkPassphrase() {
    // The checks stop at the first failure, so the user sees one message at a time and the dialog
    // stays open.
    const QString passphrase = textPassword_->text();
    if (passphrase != textConfirm_->text()) {
        alert(tr("Passphrases do not match"));
        return false;
    }
    // The minimum is counted in characters, while the maximum further down is counted in bytes.
    if (passphraseCharacters(passphrase) < kMinPassphraseCharacters) {
        alert(tr("Passphrases must be at least 8 characters"));
        return false;
    }
    // The words are refused anywhere in the text and in any case: "myPassWord1" fails.
    if (passphrase.contains(QLatin1String("password"), Qt::CaseInsensitive) ||
        passphrase.contains(QLatin1String("passphrase"), Qt::CaseInsensitive)) {
        alert(tr("Passphrase must not contain \"password\" or \"passphrase\""));
        return false;
    }
    // These forms keep 99 bytes of a passphrase: a longer one would protect the archive with a
    // secret the user never typed.
    if (limitsPassphrase(encryptFlags_) && passphraseBytes(passphrase) > kMaxAesPassphraseBytes) {
        alert(tr("Passphrase must not be longer than 99 bytes"));
        return false;
    }
    return true;
}

void EncryptWindowController::onOK() {
    // Each early return leaves the dialog open with its input intact. The flag records that a
    // checked passphrase will be used, which makes the warning about a missing private key
    // unnecessary.
    bool validPassphrase = false;
    if (usesPassword()) {
        if (!checkPassphrase()) return;
        validPassphrase = true;
    }
    if (usesRecipients()) {
        // Names typed but not yet searched are looked up now, so they are not silently left out.
        // Those found are ticked and counted below; if one stays unresolved, searchRecipients has
        // already shown the message.
        if (!textRecipient_->toPlainText().isEmpty() && searchRecipients() > 0) return;
        int selected = 0;
        int withKey = 0;
        for (const auto& entry : recipients_) {
            if (!entry->enable()) continue;
            ++selected;
            // Only ticked entries are counted: one whose private key is at hand is enough to open
            // the archive here again.
            if (entry->certificate()->hasPrivateKey()) ++withKey;
        }
        if (selected == 0) {
            alert(tr("No certificates were selected. You must select at least one certificate"));
            return;
        }
        // With two recipients ticked, neither with a private key, and no passphrase, the user is
        // asked first. Any answer but OK returns to the dialog.
        if (!validPassphrase && withKey == 0) {
            const QMessageBox::StandardButton choice = showAlert(
                this, tr("Warning: Encrypt without a decryption key?"),
                tr("You have not selected a password, or a certificate with an associated private "
                   "key. You will not be able to extract these files on this computer.\nDo you "
                   "want to encrypt anyway?"),
                QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Warning);
            if (choice != QMessageBox::Ok) return;
        }
    }
    // Nothing is copied out here: the passphrase stays in its fields until takePassphrase is
    // called, and the choice of recipients stays in the marks of recipients_.
    done(kOK);
}
