// Certificate: one engine certificate (ZtCertificate) as the windows show it. Its texts and dates
// are read once, when the wrapper is made, and never again: they describe the certificate as it
// was then. The wrapper also carries a selection mark (enable) for check-box columns.
//
// The preferences list the personal encryption and signing certificates with it and remember the
// chosen one by its issuer and serial texts; the encryption dialog lists recipients with it and
// tells them apart by thumbprint; the create job takes the chosen wrapper's certificate.
//
// Wrappers are shared (std::shared_ptr): two wrappers of one certificate are distinct objects
// with equal texts, and a list finds its own entry by identity. The texts and dates never change,
// so any thread may read them; the mark belongs to the thread of the window that owns the list.
#pragma once

#include <QDateTime>
#include <QString>
#include <memory>

#include "api/zt_certificate.h"

class Certificate {
public:
    // Reads every field of `certificate` now, in the order of the accessors below; keeps one
    // reference to it. A null certificate: 104.
    explicit Certificate(ZtCertificate* certificate);
    static std::shared_ptr<Certificate> create(ZtCertificate* certificate);

    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;

    // The wrapped certificate (no reference added).
    ZtCertificate* certificate() const { return certificate_.get(); }

    // The texts are the certificate's own getText forms: the subject and issuer names, their
    // common names, and the serial number and SHA-1 thumbprint in base 16. A piece the
    // certificate cannot render reads as an empty text.
    const QString& subject() const { return subject_; }
    const QString& subjectName() const { return subjectName_; }
    const QString& issuer() const { return issuer_; }
    const QString& issuerName() const { return issuerName_; }
    const QString& serial() const { return serial_; }
    // End and start of validity, in UTC, exact to the second; invalid when the certificate has
    // none.
    const QDateTime& notAfter() const { return notAfter_; }
    const QDateTime& notBefore() const { return notBefore_; }
    const QString& thumbprint() const { return thumbprint_; }

    // The owner's selection mark; off at creation.
    bool enable() const { return enable_; }
    void setEnable(bool on) { enable_ = on; }

private:
    ZtPtr<ZtCertificate> certificate_;
    QString subject_;
    QString subjectName_;
    QString issuer_;
    QString issuerName_;
    QString serial_;
    QDateTime notAfter_;
    QDateTime notBefore_;
    QString thumbprint_;
    bool enable_ = false;
};
