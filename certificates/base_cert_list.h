// BaseCertList: the grouped certificate list that the memory store keeps twice (X.509 certificates
// and OpenPGP keys) and the OpenPGP key ring keeps once. Certificates are grouped by their hash-map
// id (ascending), in insertion order within a group; an equal certificate (isEqual) is kept once
// unless the caller appends always, and a rule decides whether a new one replaces it in place.
//
// Positions survive removals: a position names its group by id and its place by the sequence
// number of the last certificate returned (numbers rise with every append and stay with a
// certificate that replaces another in place), so walking on after a removal, or after a group was
// dropped, resumes at the first certificate that came after the last one returned.
//
// Not synchronised: the owner holds its lock around every call.
#pragma once

#include <map>
#include <vector>

#include "api/zt_certificate.h"

class BaseCertList {
public:
    // Whether `added` replaces an equal certificate `held`.
    using Rule = bool (*)(ZtCertificate* held, ZtCertificate* added);

    // A walking position; a default one stands before the first certificate.
    struct Pos {
        bool started = false;
        u32 group = 0;  // hash-map id of the group
        u64 seq = 0;    // sequence number of the last certificate returned
    };

    // The certificate held for `cert` afterwards. `groupId` is the certificate's hash-map id and
    // `hasPrivateKey` its answer (both read by the caller before the lock). Without appendAlways
    // the group is scanned for an equal certificate: a held one with a private key stays against a
    // new one without; otherwise `rule` (when given) decides whether the new one takes its place.
    // With no equal certificate (or appendAlways) the new one is appended. `added` becomes 1 when
    // the new certificate was stored, else 0. Out of memory: 101. A certificate replaced goes to
    // `replaced` (when given), so that the caller can release it after its lock.
    ZtPtr<ZtCertificate> add(ZtCertificate* cert, u32 groupId, bool hasPrivateKey, u32& added,
                             bool appendAlways, Rule rule,
                             ZtPtr<ZtCertificate>* replaced = nullptr);
    // The certificate after `pos`, advancing it; null at the end.
    ZtPtr<ZtCertificate> next(Pos& pos) const;
    // Removes the first certificate of group `groupId` that is equal to `cert`; a group left empty
    // is dropped. A null element: 102. True when one was removed; the removed certificate goes to
    // `removed` when given, so that the caller can release it after its lock.
    bool remove(ZtCertificate* cert, u32 groupId, ZtPtr<ZtCertificate>* removed = nullptr);
    // The certificates of a group (empty when there is none); with `drop` the group goes too.
    std::vector<ZtPtr<ZtCertificate>> findCertList(u32 groupId, bool drop);
    // Every certificate in list order.
    std::vector<ZtPtr<ZtCertificate>> all() const;

    u64 count() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    void clear() noexcept;
    // Hands the contents to `to` (which must be empty) and leaves this list empty; they are
    // numbered after everything `to` held before.
    void moveTo(BaseCertList& to) noexcept;

    // The rules of the add modes: always replace; replace when the new certificate starts its
    // validity (an OpenPGP key: was created) at the same time or later.
    static bool ztReplace(ZtCertificate* held, ZtCertificate* added);
    static bool ztNewer(ZtCertificate* held, ZtCertificate* added);

private:
    struct Entry {
        u64 seq;
        ZtPtr<ZtCertificate> cert;
    };
    std::map<u32, std::vector<Entry>> groups_;
    u64 count_ = 0;
    u64 nextSeq_ = 1;
};
