// PreferencesModel: the user's preferences as the application stores them, one QSettings INI file
// ($XDG_CONFIG_HOME/cindervox/cindervox.conf, ~/.config without it) under the keys below. Reading
// falls back to the registered defaults ("encrypt" on, "encrypt_type_tag" 4; every other key reads
// as false, 0 or absent). Every change is written at once, the file 0600 in a folder 0700, through
// a temporary file renamed over it. The requests read the choices here (encryption and signing of
// a new archive, the extraction folder); the preferences window edits the same keys.
//
// Secrets are never stored here: the keys hold choices and certificate names only.
#pragma once

#include <QSettings>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

inline constexpr char PREFERENCE_EXTRACT_FOLDER[] = "extract_folder";
inline constexpr char PREFERENCE_EXTRACT_FOLDER_TAG[] = "extract_folder_tag";
inline constexpr char PREFERENCE_ENCRYPT[] = "encrypt";
inline constexpr char PREFERENCE_ENCRYPT_TYPE_TAG[] = "encrypt_type_tag";
inline constexpr char PREFERENCE_ENCRYPT_CERT_ISSUER[] = "encrypt_cert_issuer";
inline constexpr char PREFERENCE_ENCRYPT_CERT_SERIAL[] = "encrypt_cert_serial";
inline constexpr char PREFERENCE_SIGN[] = "sign";
inline constexpr char PREFERENCE_SIGN_CERT_ISSUER[] = "sign_cert_issuer";
inline constexpr char PREFERENCE_SIGN_CERT_SERIAL[] = "sign_cert_serial";
inline constexpr char DEFAULT_INSTALL_DEFAULT[] = "install-default";
inline constexpr char DEFAULT_INSTALL_THANK_YOU[] = "install-thank-you";

// Where extraction goes ("extract_folder_tag").
enum ExtractFolderTag : int {
    kExtractNextToArchive = 0,  // and every value not below
    kExtractToDesktop = 1,
    kExtractAskEachTime = 2,
    kExtractToStoredFolder = 3,
};

// What one extract request's folder chooser answered.
struct FolderChoice {
    FolderChoice(std::optional<std::string> chosen = std::nullopt, bool refused = false)
        : folder(std::move(chosen)), cancelled(refused) {}
    std::optional<std::string> folder;  // none: next to the archive
    bool cancelled = false;             // the user's Cancel: the request extracts nothing
};

class PreferencesModel {
public:
    // Asks the user for a folder ("Choose an extraction folder"); none when cancelled.
    using FolderChooser = std::function<std::optional<std::string>()>;
    // Asks the user where the request's archives go.
    using RequestFolderChooser = std::function<FolderChoice(const std::vector<std::string>&)>;

    // The user's file, or the file at `path`.
    PreferencesModel();
    explicit PreferencesModel(const QString& path);
    ~PreferencesModel();

    static QString defaultPath();
    QString path() const { return path_; }

    bool encrypt() const;
    void setEncrypt(bool on);
    int encryptType() const;
    void setEncryptType(int tag);
    bool sign() const;
    void setSign(bool on);
    int extractFolderTag() const;
    void setExtractFolderTag(int tag);
    // The stored folder of tag 3; none removes the key.
    std::optional<std::string> storedExtractFolder() const;
    void setStoredExtractFolder(const std::optional<std::string>& folder);
    bool installThankYou() const;
    void setInstallThankYou(bool done);
    bool installDefault() const;
    void setInstallDefault(bool done);

    // Any key (the certificate choices among them): its value, or `fallback`.
    QVariant value(const char* key, const QVariant& fallback = QVariant()) const;
    void setValue(const char* key, const QVariant& value);
    void remove(const char* key);

    // The folder one extract request of `archives` unpacks into, read from the stored tag at the
    // time of the request: the Desktop (1), a folder chosen now (2, the chooser's answer), the
    // stored folder (3), or none, which means next to the archive.
    FolderChoice extractFolder(const std::vector<std::string>& archives,
                               const RequestFolderChooser& choose) const;
    // The chooser of the stored folder: a folder dialog, the chosen path with links resolved.
    static std::optional<std::string> chooseExtractFolder();
    // The chooser of tag 2: a folder dialog that names the archives and opens at the first one's
    // folder; Cancel is the user's refusal.
    static FolderChoice chooseRequestFolder(const std::vector<std::string>& archives);

private:
    void write();

    QString path_;
    std::unique_ptr<QSettings> settings_;
};
