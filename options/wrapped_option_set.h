// WrappedOptionSet: what the desktop (GUIOptionData) and command-line (CLIOptionData) option sets
// share around the common set each wraps. The list and profile operations are the common set's;
// setInt32 and setString try the set's own ids first (`Derived::setOwnInt32`, `setOwnString`:
// true when it owns the id) and pass the rest on, either marking the set changed; object values
// are the common set's. The set keeps the document it last loaded or saved, and its memory form
// and option files go through it (`Derived::loadXML` and `saveXML` with the whole document).
#pragma once

#include "api/zt_gui_option_data.h"
#include "core/xml_document.h"
#include "core/zt_exception.h"
#include "core/zt_persist.h"
#include "options/common_option_data.h"
#include "options/option_file.h"
#include "options/option_status.h"

template <class Derived, class Base>
class WrappedOptionSet : public Base {
public:
    // A fresh document on save: what the set does not know is dropped.
    static constexpr u32 kFreshDocument = 0x01;

    u32 setInt32(u32 id, u32 value) override {
        if (self().setOwnInt32(id, value)) {
            dirty_ = true;
            return 0;
        }
        if (!common_) return ztOptionNotHandled();
        return changed(common_->setInt32(id, value));
    }
    u32 setString(u32 id, const wchar_t* value) override {
        if (self().setOwnString(id, value)) {
            dirty_ = true;
            return 0;
        }
        if (!common_) return ztOptionNotHandled();
        return changed(common_->setString(id, value));
    }
    u32 getObject(u32 id, void** value) override {
        return common_ ? common_->getObject(id, value) : ztOptionNotHandled();
    }
    u32 setObject(u32 id, void* value) override {
        if (!common_) return ztOptionNotHandled();
        return changed(common_->setObject(id, value));
    }

    void addFilter(ZtItemFilter* filter, u32 usage) override { common().addFilter(filter, usage); }
    ZtPtr<ZtItemFilter> findFilter(const wchar_t* name, u32 usage) override {
        return common().findFilter(name, usage);
    }
    u32 getFilterCount(u32 usage) override { return common().getFilterCount(usage); }
    ZtPtr<ZtItemFilter> getFilter(u32 index, u32 usage) override {
        return common().getFilter(index, usage);
    }
    void removeFilter(ZtItemFilter* filter, u32 usage) override {
        common().removeFilter(filter, usage);
    }
    void addCompressProfile(ZtCompressProfile* profile) override {
        common().addCompressProfile(profile);
    }
    ZtPtr<ZtCompressProfile> findCompressProfile(const wchar_t* name) override {
        return common().findCompressProfile(name);
    }
    u32 getCompressProfileCount() override { return common().getCompressProfileCount(); }
    ZtPtr<ZtCompressProfile> getCompressProfile(u32 index) override {
        return common().getCompressProfile(index);
    }
    void removeCompressProfile(ZtCompressProfile* profile) override {
        common().removeCompressProfile(profile);
    }
    ZtPtr<ZtCompressProfile> getDefaultCompressProfile() override {
        return common().getDefaultCompressProfile();
    }
    void setDefaultCompressProfile(ZtCompressProfile* profile) override {
        common().setDefaultCompressProfile(profile);
    }
    bool isCreateOptionEnabled(u32 what) override { return common().isCreateOptionEnabled(what); }
    void verifyCertificates() override { common().verifyCertificates(); }
    void setDirty(bool dirty) override { dirty_ = dirty; }

    // The document as XML text. sizeMax and save write the set into the kept document first (a
    // fresh one with kFreshDocument); without a document they answer 0. load keeps the parsed
    // document and answers `size` when it held the set's top element; text that does not parse
    // answers 0 and changes nothing. Null data or size 0: 104.
    //
    // The record face writes into the kept document, which belongs to the set's state; the
    // interface declares sizeMax and save const because most records only read themselves.
    u32 sizeMax(u32 flags) const override {
        return const_cast<WrappedOptionSet*>(this)->writeMemory(nullptr, 0, flags);
    }
    u32 save(void* buffer, u32 size, u32 flags) const override {
        return const_cast<WrappedOptionSet*>(this)->writeMemory(buffer, size, flags);
    }
    u32 load(const void* data, u32 size, u32 flags) override {
        if (!data || size == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
        ZtPtr<ZtXMLElement> document = OptionFile::parse(data, size);
        if (!document) return 0;
        document_ = document;
        return self().loadXML(document_.get(), true, flags) ? size : 0;
    }

    u32 getProductID() override { return productId_; }
    u64 getProductFlags() override { return productFlags_; }
    CommonOptionData* getCommon() const noexcept { return common_.get(); }
    ZtXMLElement* getDocument() const noexcept { return document_.get(); }

protected:
    // A common set of `type` and an empty document; the derived set resets itself and then
    // calls markSaved (a fresh set has nothing to save: the resets count as no change).
    WrappedOptionSet(ZT_OPTION_TYPE type, ZtSession* session, u32 productId, u64 productFlags)
        : productId_(productId),
          productFlags_(productFlags),
          common_(CommonOptionData::create(type, session, nullptr, productId, productFlags)),
          document_(ztCreateXMLDocument(nullptr)) {}
    ~WrappedOptionSet() override = default;

    void markSaved() {
        dirty_ = false;
        common().setDirty(false);
    }

    CommonOptionData& common() {
        if (!common_) throw ZtException(ZT_E_NO_OBJECT);
        return *common_;
    }

    // The option file `path` read into the set: ZT_OPTION_LOAD_OK, ZT_OPTION_LOAD_NOT_LOADED
    // when it cannot be read, does not parse or holds no top element, `onError` when reading the
    // document throws. Null path: 104.
    u32 loadFile(const wchar_t* path, u32 flags, u32 onError) {
        if (!path) throw ZtException(ZT_E_BAD_ARGUMENT);
        try {
            ZtPtr<ZtXMLElement> document = OptionFile::readDocument(path);
            if (!document) return ZT_OPTION_LOAD_NOT_LOADED;
            document_ = document;
            return self().loadXML(document_.get(), true, flags) ? ZT_OPTION_LOAD_OK
                                                                : ZT_OPTION_LOAD_NOT_LOADED;
        } catch (...) {
            return onError;
        }
    }
    // The set written as the option file `path` through the kept document; a success leaves the
    // set unchanged. Null path: 104.
    bool saveFile(const wchar_t* path, u32 flags) {
        if (!path) throw ZtException(ZT_E_BAD_ARGUMENT);
        try {
            ZtPtr<ZtXMLElement> document = OptionFile::target(document_, flags & kFreshDocument);
            self().saveXML(document.get(), true, flags);
            if (!OptionFile::write(path, OptionFile::documentText(document.get()))) return false;
            markSaved();
            return true;
        } catch (...) {
            return false;
        }
    }

    const u32 productId_;
    const u64 productFlags_;
    bool dirty_ = false;
    ZtPtr<CommonOptionData> common_;
    ZtPtr<ZtXMLElement> document_;

private:
    Derived& self() { return static_cast<Derived&>(*this); }

    u32 changed(u32 status) {
        if (ztOptionIsHandled(status)) dirty_ = true;
        return status;
    }

    // Writes the set into the kept document (a fresh one with kFreshDocument) and answers its
    // text size with the terminator; 0 without a document.
    u32 writeMemory(void* buffer, u32 size, u32 flags) {
        if (!document_) return 0;
        if (flags & kFreshDocument) document_ = ztCreateXMLDocument(nullptr);
        self().saveXML(document_.get(), true, flags);
        return OptionFile::copy(OptionFile::documentText(document_.get()), buffer, size);
    }
};
