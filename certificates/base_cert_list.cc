/*
 * Stores certificates in a map from group id to a vector of entries, each stamped from a counter
 * that only rises. Adding, removing and dropping groups keep the separate total in step with the
 * vectors, and emptied groups leave the map. Walking searches by group id and stamp instead of
 * holding iterators, so it depends on the stamps ascending inside every vector.
 */
#include "certificates/base_cert_list.h"

#include <algorithm>
#include <new>

#include "core/zt_exception.h"

namespace {

u64 startOf(ZtCertificate* cert) {
    ZtDate date;
    try {
        if (cert->getDate(date, ZT_CERT_NOT_BEFORE)) return static_cast<u64>(date.getStdTime64());
    } catch (const ZtException&) {
    }
    // A certificate without a readable start date counts as the oldest possible.
    return 0;
}

}  // namespace

bool BaseCertList::ztReplace(ZtCertificate*, ZtCertificate*) { return true; }

bool BaseCertList::ztNewer(ZtCertificate* held, ZtCertificate* added) {
    if (!held) return true;
    if (!added) return false;
    // Equal starts favour the new certificate; two without a date compare as 0 >= 0, so the added
    // one wins.
    return startOf(added) >= startOf(held);
}

ZtPtr<ZtCertificate> BaseCertList::add(ZtCertificate* cert, u32 groupId, bool hasPrivateKey,
                                       u32& added, bool appendAlways, Rule rule,
                                       ZtPtr<ZtCertificate>* replaced) {
    added = 0;
    if (!cert) throw ZtException(ZT_E_BAD_ARGUMENT);
    auto found = groups_.find(groupId);
    if (found != groups_.end() && !appendAlways) {
        for (Entry& e : found->second) {
            if (!e.cert) throw ZtException(ZT_E_NO_OBJECT);
            if (!cert->isEqual(e.cert.get())) continue;
            // Tested before the rule, so that even ztReplace cannot swap a certificate that has
            // its private key for one that lacks it.
            if (e.cert->hasPrivateKey() && !hasPrivateKey) return e.cert;
            if (rule && rule(e.cert.get(), cert)) {
                // The old reference is moved out first, so it outlives the assignment and can be
                // passed to the caller.
                ZtPtr<ZtCertificate> old(std::move(e.cert));
                e.cert = cert;  // in place: the sequence number stays
                if (replaced) *replaced = std::move(old);
                added = 1;
            }
            return e.cert;
        }
    }
    try {
        std::vector<Entry>& group = found != groups_.end() ? found->second : groups_[groupId];
        try {
            group.push_back(Entry{nextSeq_, ZtPtr<ZtCertificate>(cert)});
        } catch (const std::bad_alloc&) {
            // groups_[groupId] may just have created this group; a failed append must not leave it
            // behind empty.
            if (group.empty()) groups_.erase(groupId);
            throw;
        }
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
    ++nextSeq_;
    ++count_;
    added = 1;
    return ZtPtr<ZtCertificate>(cert);
}

ZtPtr<ZtCertificate> BaseCertList::next(Pos& pos) const {
    // lower_bound finds the group itself or, if it was dropped meanwhile, the next higher id.
    auto it = pos.started ? groups_.lower_bound(pos.group) : groups_.begin();
    for (; it != groups_.end(); ++it) {
        const std::vector<Entry>& group = it->second;
        // In the group of the last certificate returned, go on after it; in a later group, start
        // at its beginning.
        const bool same = pos.started && it->first == pos.group;
        // With stamps 4 and 9 in the group and pos.seq 7, this lands on 9, although the entry
        // stamped 7 is gone.
        auto e = same ? std::upper_bound(group.begin(), group.end(), pos.seq,
                                         [](u64 seq, const Entry& x) { return seq < x.seq; })
                      : group.begin();
        if (e != group.end()) {
            pos.started = true;
            pos.group = it->first;
            pos.seq = e->seq;
            return e->cert;
        }
    }
    return nullptr;
}

bool BaseCertList::remove(ZtCertificate* cert, u32 groupId, ZtPtr<ZtCertificate>* removed) {
    auto it = groups_.find(groupId);
    if (it == groups_.end()) return false;
    std::vector<Entry>& group = it->second;
    for (auto e = group.begin(); e != group.end(); ++e) {
        if (!e->cert) throw ZtException(ZT_E_NO_OBJECT);
        if (!e->cert->isEqual(cert)) continue;
        if (removed) *removed = std::move(e->cert);
        group.erase(e);
        if (count_ > 0) --count_;
        // This destroys the vector that `group` refers to, so nothing may touch it afterwards.
        if (group.empty()) groups_.erase(it);
        return true;
    }
    return false;
}

std::vector<ZtPtr<ZtCertificate>> BaseCertList::findCertList(u32 groupId, bool drop) {
    std::vector<ZtPtr<ZtCertificate>> certs;
    auto it = groups_.find(groupId);
    if (it == groups_.end()) return certs;
    try {
        for (const Entry& e : it->second) certs.push_back(e.cert);
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
    if (drop) {
        // Dropping starts after the copy is complete, so running out of memory above leaves the
        // list whole. The minimum keeps the unsigned total from wrapping below zero.
        count_ -= std::min<u64>(count_, it->second.size());
        groups_.erase(it);
    }
    return certs;
}

std::vector<ZtPtr<ZtCertificate>> BaseCertList::all() const {
    std::vector<ZtPtr<ZtCertificate>> certs;
    try {
        certs.reserve(count_);
        for (const auto& [id, group] : groups_) {
            for (const Entry& e : group) certs.push_back(e.cert);
        }
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
    return certs;
}

void BaseCertList::clear() noexcept {
    groups_.clear();
    // nextSeq_ is not reset: a position taken before the clear must still lie before whatever is
    // added later.
    count_ = 0;
}

void BaseCertList::moveTo(BaseCertList& to) noexcept {
    // Renumbered after everything `to` ever held, so that positions of its live iterators never
    // skip what arrives now.
    for (auto& [id, group] : groups_) {
        // If to.nextSeq_ is 10, groups 3 and 8 with stamps {1, 4} and {2} become {10, 11} and
        // {12}; the order inside a group is unchanged.
        for (Entry& e : group) e.seq = to.nextSeq_++;
    }
    to.groups_ = std::move(groups_);
    to.count_ = count_;
    groups_.clear();
    count_ = 0;
}
