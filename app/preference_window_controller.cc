/*
 * Backs the Preferences window: the extraction folder, encryption and signing of new archives, and
 * the formats this application opens. The constructor reads the stored settings, lets the policy
 * override and lock some, then lists the usable certificates. The window is built on first use,
 * and windowDidLoad puts that state into the widgets. From then on the onSelect handlers take a
 * widget's value and store it in defaults_ at once. Format changes wait instead: the table and its
 * buttons change formatList_, whose update runs when the window closes.
 */
#include "app/preference_window_controller.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCollator>
#include <QComboBox>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "api/zt_gui_option_data.h"
#include "api/zt_listeners.h"
#include "api/zt_option_data.h"
#include "app/app_log.h"
#include "core/zt_exception.h"

namespace {

// The encryption methods the popup offers, by tag (the create job's table).
struct MethodItem {
    // Stored as the encryption type and carried as the popup item's data, so the table's order can
    // change without changing a stored choice.
    int tag;
    const char* title;
};
constexpr MethodItem kMethodItems[] = {
    {4, "AES-256 with a passphrase (AE-2, read by most tools)"},
    {2, "AES-256 with a passphrase"},
    {3, "AES-256 for certificates"},
    {0, "AES-256 with a passphrase or for certificates"},
    {1, "Traditional ZIP encryption (weak)"},
};

struct ExtractItem {
    int tag;
    const char* title;
};
constexpr ExtractItem kExtractItems[] = {
    {kExtractNextToArchive, "Next to the archive"},
    {kExtractToDesktop, "The Desktop"},
    {kExtractAskEachTime, "A folder I choose each time"},
    {kExtractToStoredFolder, "Other\u2026"},
};

// The low byte of a locked encryption options word as a method tag; -1 leaves the tag as it is.
int tagOfOptionsWord(u32 word, u32 algorithm) {
    // Only the low byte counts: 0x0102 gives tag 3. A zero byte needs the algorithm to tell two
    // passphrase methods apart, tag 1 for the traditional one and 4 otherwise.
    switch (word & 0xFF) {
        case 1: return 2;
        case 2: return 3;
        case 3: return 0;
        case 0: return algorithm == ZT_ENCRYPT_TRADITIONAL ? 1 : 4;
        default: return -1;
    }
}

// Whether the user may switch `item` now: back to another application only when one opens it,
// over to this application when one does or when this application opens it.
bool canSwitch(const ArchiveFormatItem& item) {
    // With another handler known, both directions are open. Without one, an enabled format stays
    // enabled, and a disabled one can be taken over only if ownHandler holds.
    if (!item.defaultBundle().isEmpty()) return true;
    return !item.enabled() && item.ownHandler();
}

// decodeName turns the stored file-name bytes into text by the platform's file-name encoding. The
// result is for display; the folder itself stays in extractFolder_ as bytes.
QString otherTitle(const std::string& folder) {
    return QObject::tr("Other: %1").arg(QFile::decodeName(QByteArray::fromStdString(folder)));
}

}  // namespace

// The formats table: a check box per format ("select"), its name ("format") and its extensions
// ("extension"). A format no other application opens cannot be unticked (nobody would take it
// over): its check box is shown but not editable once ticked. It can be ticked when this
// application opens it.
class FormatTableModel : public QAbstractTableModel {
public:
    enum Column { kSelect = 0, kFormat = 1, kExtension = 2 };

    // list is held by reference and must outlive the model; the controller's destructor deletes
    // the window, and the model with it, before formatList_ goes.
    explicit FormatTableModel(ArchiveFormatList& list, QObject* parent)
        : QAbstractTableModel(parent), list_(list) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        // The table is flat: a valid parent is a cell, and cells have no children.
        return parent.isValid() ? 0 : list_.count();
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : 3;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
        switch (section) {
            case kSelect: return tr("Open");
            case kFormat: return tr("Format");
            case kExtension: return tr("Extensions");
            default: return QVariant();
        }
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= list_.count()) return QVariant();
        const ArchiveFormatItem& item = list_.objectAtIndex(index.row());
        // Tested before the column switch, so the tip shows on each cell of the row. Rows with
        // another handler fall through to the switch, which gives no tooltip.
        if (role == Qt::ToolTipRole && item.defaultBundle().isEmpty())
            return tr("No other application opens these files");
        switch (index.column()) {
            case kSelect:
                if (role == Qt::CheckStateRole) return item.enabled() ? Qt::Checked : Qt::Unchecked;
                if (role == Qt::AccessibleTextRole)
                    return tr("Open %1 with Cindervox").arg(item.name());
                return QVariant();
            case kFormat:
                return role == Qt::DisplayRole || role == Qt::AccessibleTextRole ? item.name()
                                                                                 : QVariant();
            case kExtension:
                return role == Qt::DisplayRole || role == Qt::AccessibleTextRole
                           ? item.extensionDisplay()
                           : QVariant();
            default: return QVariant();
        }
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!index.isValid()) return Qt::NoItemFlags;
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        // Checkability follows the row's current state: with no other handler, a format loses this
        // flag once it is ticked and cannot be unticked again.
        if (index.column() == kSelect && editable(index.row())) flags |= Qt::ItemIsUserCheckable;
        return flags;
    }
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        // The view's click and toggle both come through here, so the editable test guards both;
        // flags alone would not stop a direct call.
        if (!index.isValid() || index.column() != kSelect || role != Qt::CheckStateRole ||
            !editable(index.row()))
            return false;
        list_.setEnabled(index.row(), value.toInt() == Qt::Checked);
        reload();
        return true;
    }
    // Space on any cell of a row toggles its format.
    void toggle(int row) {
        if (row < 0 || row >= list_.count()) return;
        // Goes through setData, so a format that may not be switched stays as it is.
        setData(index(row, kSelect),
                list_.objectAtIndex(row).enabled() ? Qt::Unchecked : Qt::Checked,
                Qt::CheckStateRole);
    }
    void reload() {
        // Tells the view that the ticks may have changed, over the whole table. With no rows there
        // is no valid bottom index, so nothing is sent.
        if (list_.count() > 0)
            emit dataChanged(index(0, 0), index(list_.count() - 1, 2), {Qt::CheckStateRole});
    }

private:
    bool editable(int row) const {
        return row >= 0 && row < list_.count() && canSwitch(list_.objectAtIndex(row));
    }

    ArchiveFormatList& list_;
};

namespace {

class FormatTableView : public QTableView {
public:
    using QTableView::QTableView;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Handled before the base class so that Space toggles the row's format whichever column is
        // current; with a modifier held, the key keeps its usual meaning in the view.
        if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Select) &&
            event->modifiers() == Qt::NoModifier && currentIndex().isValid()) {
            if (auto* formats = dynamic_cast<FormatTableModel*>(model()))
                formats->toggle(currentIndex().row());
            event->accept();
            return;
        }
        QTableView::keyPressEvent(event);
    }
};

}  // namespace

// The window: closing it applies the format changes and tells the controller.
class PreferenceWindow : public QMainWindow {
public:
    explicit PreferenceWindow(PreferenceWindowController* controller) : controller_(controller) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        // formatList_ is updated before the window closes, and windowClosed is emitted last, so
        // its receivers find the format changes already handed over.
        controller_->windowWillClose();
        QMainWindow::closeEvent(event);
        emit controller_->windowClosed();
    }

private:
    PreferenceWindowController* controller_;
};

// The order matters: stored settings first, then the policy, whose locked values replace them,
// then the certificates. No widget is touched, since the window does not exist yet.
PreferenceWindowController::PreferenceWindowController(ZtSession*, ZtCertificateStore* encryptStore,
                                                       ZtCertificateStore* signStore,
                                                       ZtPolicyData3* policy,
                                                       PreferencesModel& defaults, QObject* parent)
    : QObject(parent), defaults_(defaults) {
    extractFolder_ = defaults_.storedExtractFolder();
    extractFolderTag_ = defaults_.extractFolderTag();
    encrypt_ = defaults_.encrypt();
    encryptType_ = defaults_.encryptType();
    sign_ = defaults_.sign();
    applyPolicy(policy);
    loadCertificates(encryptStore, true, PREFERENCE_ENCRYPT_CERT_ISSUER,
                     PREFERENCE_ENCRYPT_CERT_SERIAL, encryptCerts_, encryptCertificate_);
    loadCertificates(signStore, false, PREFERENCE_SIGN_CERT_ISSUER, PREFERENCE_SIGN_CERT_SERIAL,
                     signCerts_, signCertificate_);
}

// The window has no parent to delete it. It goes here, in the body, while formatList_ and the
// other members its model and handlers use still exist. When no window was built, window_ is null
// and delete does nothing.
PreferenceWindowController::~PreferenceWindowController() { delete window_; }

void PreferenceWindowController::applyPolicy(ZtPolicyData3* policy) {
    if (!policy) return;
    if (ZtPtr<ZtCertificateStore> keys = policy->getContingencyKeyStore()) {
        // Contingency keys are certificates: the archive must be encrypted for certificates too.
        haveContingencyKey_ = true;
        // Tag 1 gives way to tag 2, and windowDidLoad also takes tag 1 out of the popup.
        if (encryptType_ == 1) encryptType_ = 2;
    }
    // A policy that does not offer this interface gives no values, so only the contingency keys
    // above take effect.
    auto* set = ztGetInterface<ZtGUIOptionData>(policy, ZT_IID_GUI_OPTION_DATA);
    if (!set) return;
    // A lock replaces the stored value in memory and also makes windowDidLoad disable the control.
    // Policy values that are not locked are not read here.
    if (policy->getLockStatus(ZT_OPT_ENCRYPT_OPTIONS) & ZT_OPTION_LOCKED) {
        lockEncryptMethod_ = true;
        u32 word = 0;
        u32 algorithm = 0;
        set->getInt32(ZT_OPT_ENCRYPT_OPTIONS, &word);
        set->getInt32(ZT_OPT_ENCRYPT_METHOD, &algorithm);
        const int tag = tagOfOptionsWord(word, algorithm);
        // A word with an unknown low byte still locks the popup but keeps the present tag.
        if (tag >= 0) encryptType_ = tag;
    }
    if (policy->getLockStatus(ZT_OPT_ENCRYPT) & ZT_OPTION_LOCKED) {
        lockEncrypt_ = true;
        u32 value = 0;
        set->getInt32(ZT_OPT_ENCRYPT, &value);
        encrypt_ = value != 0;
    }
    if (policy->getLockStatus(ZT_OPT_SIGN) & ZT_OPTION_LOCKED) {
        lockSign_ = true;
        u32 value = 0;
        set->getInt32(ZT_OPT_SIGN, &value);
        sign_ = value != 0;
    }
}

void PreferenceWindowController::loadCertificates(ZtCertificateStore* store, bool encryption,
                                                  const char* issuerKey, const char* serialKey,
                                                  CertificateList& list,
                                                  std::shared_ptr<Certificate>& chosen) {
    // Cleared first, so a null store leaves an empty list and no choice.
    chosen.reset();
    list.clear();
    if (!store) return;
    const QString issuer = defaults_.value(issuerKey).toString();
    const QString serial = defaults_.value(serialKey).toString();
    // Issuer and serial identify a certificate only together; with either one missing, nothing
    // counts as stored.
    const bool stored = !issuer.isEmpty() && !serial.isEmpty();
    try {
        ZtPtr<ZtCertificateIterator> it = store->getIterator(0);
        while (it) {
            // next sits outside the inner try: a ZtException from it ends the listing, and the
            // certificates gathered so far are kept and sorted.
            ZtPtr<ZtCertificate> certificate = it->next();
            if (!certificate) break;
            try {
                const bool suits =
                    encryption ? certificate->isEncryptionKey() : certificate->isSigningKey();
                ZtString algorithm;
                // Left out are keys of the wrong kind, those whose algorithm cannot be read, and
                // those that are not RSA.
                if (!suits || !certificate->getText(algorithm, ZT_CERT_KEY_ALGORITHM) ||
                    std::wstring(algorithm.c_str()) != L"RSA")
                    continue;
                std::shared_ptr<Certificate> wrapper = Certificate::create(certificate.get());
                // The first match wins; later duplicates are listed but not chosen.
                if (!chosen && stored && wrapper->issuer() == issuer && wrapper->serial() == serial)
                    chosen = wrapper;
                list.push_back(std::move(wrapper));
            } catch (const ZtException& e) {
                // One certificate that cannot answer is left out; the others are still listed.
                appLog(QStringLiteral("A certificate is left out of the preferences, status %1")
                           .arg(e.code));
            }
        }
    } catch (const ZtException& e) {
        appLog(QStringLiteral("Your certificates could not be listed, status %1").arg(e.code));
    } catch (...) {
        // A failure of another kind leaves the list empty; the application still starts.
        appLog(QStringLiteral("Your certificates could not be listed, status %1")
                   .arg(ZT_RESULT_FOREIGN_EXCEPTION));
        list.clear();
        chosen.reset();
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // The sort ignores case and is stable, so certificates with equal subject names keep the
    // store's order. chosen is a shared pointer and still points to the same certificate
    // afterwards.
    std::stable_sort(
        list.begin(), list.end(),
        [&](const std::shared_ptr<Certificate>& a, const std::shared_ptr<Certificate>& b) {
            return collator.compare(a->subjectName(), b->subjectName()) < 0;
        });
    // A stored choice that matches nothing stays unchosen: the first certificate could be
    // another identity than the one the user picked.
    if (!chosen && !stored && !list.empty()) chosen = list.front();
}

FolderChoice PreferenceWindowController::extractFolder(
    const std::vector<std::string>& archives,
    const PreferencesModel::RequestFolderChooser& choose) const {
    // Answered from defaults_, where onSelectExtractTarget has already stored the latest choice,
    // so the window need not be open.
    return defaults_.extractFolder(archives, choose);
}

// Takes over each format that can be switched, without needing a window; the changes wait in
// formatList_ until its update.
void PreferenceWindowController::initialSetup() { onFormatSelectAll(); }

QMainWindow* PreferenceWindowController::window() {
    // Built on the first call and reused after a close, which by default only hides a main window.
    // windowDidLoad must follow buildWindow, since it fills the widgets created there.
    if (!window_) {
        buildWindow();
        windowDidLoad();
    }
    return window_;
}

void PreferenceWindowController::showWindow() {
    QMainWindow* shown = window();
    shown->show();
    shown->raise();
    shown->activateWindow();
}

// Tests window_ directly, so that asking does not build the window.
bool PreferenceWindowController::windowVisible() const { return window_ && window_->isVisible(); }

void PreferenceWindowController::buildWindow() {
    window_ = new PreferenceWindow(this);
    window_->setObjectName(QStringLiteral("PreferenceWindowController"));
    // The desktop shows the application's name after it.
    window_->setWindowTitle(tr("Preferences"));

    QMenu* file = window_->menuBar()->addMenu(tr("&File"));
    QAction* quit = file->addAction(tr("&Quit"), this, [this] { emit quitRequested(); });
    quit->setShortcut(QKeySequence::Quit);
    QMenu* help = window_->menuBar()->addMenu(tr("&Help"));
    QAction* helpPage =
        help->addAction(tr("Cindervox &Help"), this, [this] { emit helpRequested(); });
    helpPage->setShortcut(QKeySequence::HelpContents);
    help->addAction(tr("&Legal Information"), this, [this] { emit legalRequested(); });
    // Escape and the close key close the window, as the window manager's close button does.
    for (const QKeySequence& key :
         {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close)})
        new QShortcut(key, window_, [this] { window_->close(); });

    tabView_ = new QTabWidget(window_);
    tabView_->setObjectName(QStringLiteral("tabView"));
    // The tab bar takes the focus (and the arrow keys) for the tab widget.
    tabView_->setFocusPolicy(Qt::NoFocus);
    tabView_->setAccessibleName(tr("Preference sections"));
    tabView_->tabBar()->setAccessibleName(tr("Preference sections"));
    window_->setCentralWidget(tabView_);

    // Extraction.
    auto* extraction = new QWidget(tabView_);
    auto* extractionForm = new QFormLayout(extraction);
    popupExtractTarget_ = new QComboBox(extraction);
    popupExtractTarget_->setObjectName(QStringLiteral("popupExtractTarget"));
    for (const ExtractItem& item : kExtractItems)
        popupExtractTarget_->addItem(tr(item.title), item.tag);
    auto* extractLabel = new QLabel(tr("Extract archives &to:"), extraction);
    extractLabel->setBuddy(popupExtractTarget_);
    popupExtractTarget_->setAccessibleName(tr("Extract archives to"));
    extractionForm->addRow(extractLabel, popupExtractTarget_);
    tabView_->addTab(extraction, tr("&Extraction"));

    // Encryption and signing.
    auto* security = new QWidget(tabView_);
    auto* securityForm = new QFormLayout(security);
    checkEncrypt_ = new QCheckBox(tr("E&ncrypt new archives"), security);
    checkEncrypt_->setObjectName(QStringLiteral("checkEncrypt"));
    securityForm->addRow(checkEncrypt_);
    popupEncryptMethod_ = new QComboBox(security);
    popupEncryptMethod_->setObjectName(QStringLiteral("popupEncryptMethod"));
    for (const MethodItem& item : kMethodItems)
        popupEncryptMethod_->addItem(tr(item.title), item.tag);
    auto* methodLabel = new QLabel(tr("&Method:"), security);
    methodLabel->setBuddy(popupEncryptMethod_);
    popupEncryptMethod_->setAccessibleName(tr("Encryption method"));
    securityForm->addRow(methodLabel, popupEncryptMethod_);
    popupEncryptCert_ = new QComboBox(security);
    popupEncryptCert_->setObjectName(QStringLiteral("popupEncryptCert"));
    popupEncryptCert_->setPlaceholderText(tr("No certificate chosen"));
    auto* encryptCertLabel = new QLabel(tr("Encryption &certificate:"), security);
    encryptCertLabel->setBuddy(popupEncryptCert_);
    popupEncryptCert_->setAccessibleName(tr("Encryption certificate"));
    securityForm->addRow(encryptCertLabel, popupEncryptCert_);
    checkSign_ = new QCheckBox(tr("&Sign new archives"), security);
    checkSign_->setObjectName(QStringLiteral("checkSign"));
    securityForm->addRow(checkSign_);
    popupSignCert_ = new QComboBox(security);
    popupSignCert_->setObjectName(QStringLiteral("popupSignCert"));
    popupSignCert_->setPlaceholderText(tr("No certificate chosen"));
    auto* signCertLabel = new QLabel(tr("Si&gning certificate:"), security);
    signCertLabel->setBuddy(popupSignCert_);
    popupSignCert_->setAccessibleName(tr("Signing certificate"));
    securityForm->addRow(signCertLabel, popupSignCert_);
    tabView_->addTab(security, tr("Encr&yption and Signing"));

    // Formats.
    auto* formats = new QWidget(tabView_);
    auto* formatsLayout = new QVBoxLayout(formats);
    auto* formatsLabel = new QLabel(tr("&Open these archive formats with Cindervox:"), formats);
    formatsLayout->addWidget(formatsLabel);
    tableFormat_ = new FormatTableView(formats);
    tableFormat_->setObjectName(QStringLiteral("tableFormat"));
    // The model is a child of the table, so it is deleted with the window.
    formatModel_ = new FormatTableModel(formatList_, tableFormat_);
    tableFormat_->setModel(formatModel_);
    tableFormat_->setAccessibleName(tr("Archive formats"));
    tableFormat_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableFormat_->setSelectionMode(QAbstractItemView::SingleSelection);
    // No cell opens an editor; ticks go through the check box or through Space in FormatTableView.
    tableFormat_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the table for the buttons instead of walking through its cells; the arrow keys
    // still move inside it.
    tableFormat_->setTabKeyNavigation(false);
    tableFormat_->verticalHeader()->hide();
    tableFormat_->horizontalHeader()->setSectionResizeMode(FormatTableModel::kSelect,
                                                           QHeaderView::ResizeToContents);
    tableFormat_->horizontalHeader()->setSectionResizeMode(FormatTableModel::kFormat,
                                                           QHeaderView::ResizeToContents);
    tableFormat_->horizontalHeader()->setStretchLastSection(true);
    // A current cell from the start lets Space and the arrow keys act as soon as the table gets
    // the focus. With an empty list the index is invalid and nothing becomes current.
    tableFormat_->setCurrentIndex(formatModel_->index(0, FormatTableModel::kSelect));
    formatsLabel->setBuddy(tableFormat_);
    formatsLayout->addWidget(tableFormat_);
    auto* buttons = new QHBoxLayout();
    buttonFormatSelectAll_ = new QPushButton(tr("Select &All"), formats);
    buttonFormatSelectAll_->setObjectName(QStringLiteral("buttonFormatSelectAll"));
    buttonFormatClearAll_ = new QPushButton(tr("C&lear All"), formats);
    buttonFormatClearAll_->setObjectName(QStringLiteral("buttonFormatClearAll"));
    buttons->addWidget(buttonFormatSelectAll_);
    buttons->addWidget(buttonFormatClearAll_);
    buttons->addStretch();
    formatsLayout->addLayout(buttons);
    tabView_->addTab(formats, tr("Fo&rmats"));

    // activated and clicked report user actions, not setCurrentIndex or setChecked. That is why
    // windowDidLoad calls the handlers itself after setting the values.
    connect(popupExtractTarget_, &QComboBox::activated, this, [this] { onSelectExtractTarget(); });
    connect(checkEncrypt_, &QCheckBox::clicked, this, [this] { onSelectEncrypt(); });
    connect(popupEncryptMethod_, &QComboBox::activated, this, [this] { onSelectEncryptMethod(); });
    connect(popupEncryptCert_, &QComboBox::activated, this, [this] { onSelectEncryptCert(); });
    connect(checkSign_, &QCheckBox::clicked, this, [this] { onSelectSign(); });
    connect(popupSignCert_, &QComboBox::activated, this, [this] { onSelectSignCert(); });
    connect(buttonFormatSelectAll_, &QPushButton::clicked, this, [this] { onFormatSelectAll(); });
    connect(buttonFormatClearAll_, &QPushButton::clicked, this, [this] { onFormatClearAll(); });
    window_->resize(560, 420);
}

void PreferenceWindowController::windowDidLoad() {
    // A stored tag with no matching item gives index -1 and leaves the popup without a selection.
    popupExtractTarget_->setCurrentIndex(popupExtractTarget_->findData(extractFolderTag_));
    if (extractFolderTag_ == kExtractToStoredFolder && extractFolder_)
        popupExtractTarget_->setItemText(popupExtractTarget_->currentIndex(),
                                         otherTitle(*extractFolder_));

    checkEncrypt_->setEnabled(!lockEncrypt_);
    // The tick has to be set before onSelectEncrypt runs, because the handler reads it back and
    // stores it; a fresh check box would store false.
    checkEncrypt_->setChecked(encrypt_);
    onSelectEncrypt();
    // Done before the selection below, so that removing an item cannot shift or replace the chosen
    // one.
    if (haveContingencyKey_) popupEncryptMethod_->removeItem(popupEncryptMethod_->findData(1));
    popupEncryptMethod_->setEnabled(encrypt_ && !lockEncryptMethod_);
    // Must come before onSelectEncryptMethod, which stores the current item's tag: a freshly
    // filled popup stands on its first item, tag 4.
    popupEncryptMethod_->setCurrentIndex(popupEncryptMethod_->findData(encryptType_));
    onSelectEncryptMethod();
    fillCertificatePopup(popupEncryptCert_, encryptCerts_, encryptCertificate_);

    checkSign_->setEnabled(!lockSign_);
    checkSign_->setChecked(sign_);
    onSelectSign();
    fillCertificatePopup(popupSignCert_, signCerts_, signCertificate_);
    // Comes after onSelectSign, which enables the popup whenever signing is ticked. With no
    // certificate to sign with, both controls are disabled.
    if (signCerts_.empty()) {
        checkSign_->setEnabled(false);
        popupSignCert_->setEnabled(false);
    }
}

void PreferenceWindowController::fillCertificatePopup(QComboBox* popup, const CertificateList& list,
                                                      const std::shared_ptr<Certificate>& chosen) {
    popup->clear();
    int selected = -1;
    for (size_t i = 0; i < list.size(); ++i) {
        popup->addItem(list[i]->subjectName());
        // Compares pointers, not contents: chosen is one of the list's own entries or null.
        if (list[i] == chosen) selected = static_cast<int>(i);
    }
    // Items stand in list order, which lets storeCertificate use the popup's index for the list.
    // An index of -1 shows the placeholder.
    popup->setCurrentIndex(selected);
}

void PreferenceWindowController::windowWillClose() { formatList_.update(); }

void PreferenceWindowController::reloadFormats() {
    // Assigned in place, so the model's reference to formatList_ still holds. Changes not yet
    // passed to update are dropped.
    formatList_ = ArchiveFormatList();
    if (formatModel_) formatModel_->reload();
}

void PreferenceWindowController::onSelectEncrypt() {
    encrypt_ = checkEncrypt_->isChecked();
    defaults_.setEncrypt(encrypt_);
    popupEncryptMethod_->setEnabled(encrypt_ && !lockEncryptMethod_);
    enableEncryptCert();
}

void PreferenceWindowController::enableEncryptCert() {
    // Only tags 0 and 3 encrypt for certificates; with tag 2 or 4, for example, the popup stays
    // disabled although encryption is on.
    popupEncryptCert_->setEnabled(encrypt_ && (encryptType_ == 0 || encryptType_ == 3));
}

void PreferenceWindowController::onSelectEncryptMethod() {
    // No item carries the tag (one the popup does not offer): the tag stays as it is.
    if (popupEncryptMethod_->currentIndex() >= 0) {
        encryptType_ = popupEncryptMethod_->currentData().toInt();
        defaults_.setEncryptType(encryptType_);
    }
    // Runs even when no tag was taken, so the certificate popup follows encryptType_ either way.
    enableEncryptCert();
}

void PreferenceWindowController::storeCertificate(QComboBox* popup, const CertificateList& list,
                                                  const char* issuerKey, const char* serialKey,
                                                  std::shared_ptr<Certificate>& chosen) {
    const int index = popup->currentIndex();
    // No selection, or an index past the list, changes neither the choice nor the stored keys.
    if (index < 0 || static_cast<size_t>(index) >= list.size()) return;
    chosen = list[static_cast<size_t>(index)];
    // Issuer and serial are the pair loadCertificates looks for when a controller is next
    // constructed.
    defaults_.setValue(issuerKey, chosen->issuer());
    defaults_.setValue(serialKey, chosen->serial());
}

void PreferenceWindowController::onSelectEncryptCert() {
    storeCertificate(popupEncryptCert_, encryptCerts_, PREFERENCE_ENCRYPT_CERT_ISSUER,
                     PREFERENCE_ENCRYPT_CERT_SERIAL, encryptCertificate_);
}

void PreferenceWindowController::onSelectSign() {
    sign_ = checkSign_->isChecked();
    defaults_.setSign(sign_);
    popupSignCert_->setEnabled(sign_);
}

void PreferenceWindowController::onSelectSignCert() {
    storeCertificate(popupSignCert_, signCerts_, PREFERENCE_SIGN_CERT_ISSUER,
                     PREFERENCE_SIGN_CERT_SERIAL, signCertificate_);
}

void PreferenceWindowController::onSelectExtractTarget() {
    extractFolderTag_ = popupExtractTarget_->currentData().toInt();
    // folderChooser is a callback and may be unset, which counts as a cancel.
    if (extractFolderTag_ == kExtractToStoredFolder) {
        // A cancelled chooser keeps the folder chosen before, or none.
        if (std::optional<std::string> chosen = folderChooser ? folderChooser() : std::nullopt) {
            extractFolder_ = std::move(chosen);
            popupExtractTarget_->setItemText(popupExtractTarget_->currentIndex(),
                                             otherTitle(*extractFolder_));
        }
    }
    // Stored on each change of the popup, also when another target was picked: a folder chosen
    // earlier is kept for later.
    defaults_.setStoredExtractFolder(extractFolder_);
    defaults_.setExtractFolderTag(extractFolderTag_);
}

void PreferenceWindowController::onFormatSelectAll() {
    for (ArchiveFormatItem& item : formatList_.list()) {
        // Skips formats already enabled and those canSwitch refuses, so only real changes are
        // marked dirty.
        if (item.enabled() || !canSwitch(item)) continue;
        item.setEnabled(true);
        item.setDirty(true);
    }
    // Null until the window is built, as when initialSetup runs before that.
    if (formatModel_) formatModel_->reload();
}

void PreferenceWindowController::onFormatClearAll() {
    for (ArchiveFormatItem& item : formatList_.list()) {
        // A format that no other application opens stays ticked, the same rule canSwitch applies
        // to the table.
        if (item.defaultBundle().isEmpty() || !item.enabled()) continue;
        item.setEnabled(false);
        item.setDirty(true);
    }
    if (formatModel_) formatModel_->reload();
}
