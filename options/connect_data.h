// The connection settings of the command-line option set: FtpConnectData (element `ftp_connect`)
// for uploading results and MailConnectData (element `mail_connect`) for mailing them. Both live
// by value inside the set, which reaches their fields through option ids and string lists. They
// are only stored: nothing in the engine uploads or sends. User names, passwords and the FTP
// authentication text are held in strings that wipe their memory; passwords and the
// authentication text of older files are read (descrambled) but never written to a file.
#pragma once

#include <vector>

#include "core/xml_document.h"
#include "core/zt_obj_base.h"
#include "core/zt_string.h"

class FtpConnectData : public ZtObject {
public:
    static constexpr u32 kDefaultTimeout = 3000;

    FtpConnectData() { reset(); }
    ~FtpConnectData() override = default;
    FtpConnectData(const FtpConnectData&) = delete;
    FtpConnectData& operator=(const FtpConnectData&) = delete;

    // Not counted: the record lives inside its owner.
    u32 addRef() override { return 0; }
    u32 release() override { return 0; }
    // 2118: the record.
    ZtObject* getInterface(u32 id) override;

    void reset();
    // Resets, then reads the attributes present (`flags` and `loadXML`'s flags go to the
    // descrambler of `password` and `auth`). Null element: 104.
    bool loadXML(ZtXMLElement* element, u32 flags);
    // Writes `flags`, `server`, `user`, `remote_path` and `timeout`; a `password` or `auth`
    // attribute the element has is removed. Null element: 104.
    void saveXML(ZtXMLElement* element, u32 flags);

    ZtString server;
    ZtSimpleSecureString user;
    ZtSimpleSecureString password;
    ZtSimpleSecureString authentication;
    ZtString remotePath;
    u32 flags = 0;
    u32 timeout = kDefaultTimeout;
};

class MailConnectData : public ZtObject {
public:
    // The most addresses one list takes from a document; more is only hostile input.
    static constexpr size_t kMaxAddresses = 4096;

    MailConnectData() { reset(); }
    ~MailConnectData() override = default;
    MailConnectData(const MailConnectData&) = delete;
    MailConnectData& operator=(const MailConnectData&) = delete;

    u32 addRef() override { return 0; }
    u32 release() override { return 0; }
    // 2119: the record.
    ZtObject* getInterface(u32 id) override;

    void reset();
    // Resets, reads `flags`, `server`, `user`, `password` (descrambled), the children `to`, `cc`,
    // `bcc`, `subject` and `body`, then `from` and `reply_to`. Null element: 104.
    bool loadXML(ZtXMLElement* element, u32 flags);
    // Writes the attributes (a `password` attribute is removed), replaces the address children
    // and writes `subject` and `body`. Null element: 104.
    void saveXML(ZtXMLElement* element, u32 flags);

    ZtString server;
    ZtSimpleSecureString user;
    ZtSimpleSecureString password;
    std::vector<ZtString> to;
    std::vector<ZtString> cc;
    std::vector<ZtString> bcc;
    ZtString from;
    ZtString replyTo;
    ZtString subject;
    ZtString body;
    u32 flags = 0;
};
