#include "app/certificate.h"

#include <QTimeZone>

#include "app/string_conversion.h"
#include "core/zt_exception.h"

namespace {

// A piece the certificate cannot give (its answer false, or a certificate object without its data)
// stays empty: a list of certificates is never lost to one of them.
QString textOf(ZtCertificate* certificate, u32 kind) {
    ZtString text;
    try {
        if (!certificate->getText(text, kind)) return QString();
    } catch (const ZtException&) {
        return QString();
    }
    return ZtCSTR2NSString(text.c_str(), text.getLength());
}

QDateTime dateOf(ZtCertificate* certificate, u32 kind) {
    ZtDate date;
    try {
        if (!certificate->getDate(date, kind)) return QDateTime();
    } catch (const ZtException&) {
        return QDateTime();
    }
    return QDateTime::fromSecsSinceEpoch(date.getStdTime64(), QTimeZone::utc());
}

}  // namespace

Certificate::Certificate(ZtCertificate* certificate) : certificate_(certificate) {
    if (!certificate) throw ZtException(ZT_E_BAD_ARGUMENT);
    subject_ = textOf(certificate, ZT_CERT_SUBJECT);
    subjectName_ = textOf(certificate, ZT_CERT_SUBJECT_CN);
    issuer_ = textOf(certificate, ZT_CERT_ISSUER);
    issuerName_ = textOf(certificate, ZT_CERT_ISSUER_CN);
    serial_ = textOf(certificate, ZT_CERT_SERIAL);
    notAfter_ = dateOf(certificate, ZT_CERT_NOT_AFTER);
    notBefore_ = dateOf(certificate, ZT_CERT_NOT_BEFORE);
    thumbprint_ = textOf(certificate, ZT_CERT_SHA1);
}

std::shared_ptr<Certificate> Certificate::create(ZtCertificate* certificate) {
    return std::make_shared<Certificate>(certificate);
}
