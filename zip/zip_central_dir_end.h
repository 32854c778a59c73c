// ZipCentralDirEnd: the end records of a ZIP archive (the end-of-central-directory record, and
// the Zip64 end record with its locator where a value outgrows the plain record, including the
// version-2 form that describes a compressed, encrypted and hashed central directory). The reader
// finds and loads them to locate the central directory, the sequential reader reads them in
// stream order, the writer fills and writes them last, and type detection uses the search alone.
// It is embedded in its owner: addRef and release do nothing.
//
// Every length read from the archive is checked against the bytes there are before it is used;
// no allocation follows a length the stream cannot back.
#pragma once

#include "api/zt_zip_central_end.h"
#include "core/zt_buffer.h"
#include "core/zt_string.h"

class ZtStream;

class ZipCentralDirEnd final : public ZtZipCentralEndCompress {
public:
    static constexpr u32 kSignature = 0x06054B50;
    static constexpr u32 kZip64Signature = 0x06064B50;
    static constexpr u32 kLocatorSignature = 0x07064B50;
    static constexpr u32 kFixedSize = 22;
    static constexpr u32 kLocatorSize = 20;
    static constexpr u32 kZip64FixedSize = 56;  // version 1, signature and size field included
    // The end record and the longest comment: the most a search reads.
    static constexpr u32 kMaxTail = kFixedSize + 0xFFFF;

    explicit ZipCentralDirEnd(u32 codePage) : codePage_(codePage) {}

    u32 addRef() override { return 0; }
    u32 release() override { return 0; }
    ZtObject* getInterface(u32 id) override;

    u16 getVersionCreatedBy() const override { return versionMadeBy_; }
    u16 getVersionToExtract() const override { return versionNeeded_; }
    u32 getSegment() const override { return segment_; }
    u64 getSegmentItemCount() const override { return segmentItemCount_; }
    u64 getItemCount() const override { return itemCount_; }
    u64 getDirectorySize() const override { return directorySize_; }
    u64 getDirectoryOffset() const override { return directoryOffset_; }
    u32 getDirectorySegment() const override { return directorySegment_; }
    const ZtString& getComment() const override { return comment_; }
    u64 getCompressSize() const override { return compressSize_; }
    u64 getNormalSize() const override { return normalSize_; }
    u16 getCompressMethodID() const override { return compressMethod_; }
    u16 getEncryptMethod(u32* bits, u32* flags) const override;
    u16 getHashAlgID() const override { return hashAlg_; }

    // Where the record last read or written starts (the Zip64 record when there is one).
    u64 getRecordPosition() const { return recordPosition_; }
    u32 getRecordSegment() const { return recordSegment_; }
    const ZtBuffer& getCommentBytes() const { return commentBytes_; }
    const ZtBuffer& getHashValue() const { return hash_; }
    // True when the last read found a Zip64 end record.
    bool hasZip64Record() const { return zip64Read_; }
    // Whether `read` central headers agree with the entry count. Without a Zip64 record the count
    // has 16 bits, and writers that knew no Zip64 kept only the low bits of a larger count. Both
    // the directory's reader and the one-pass walk hold the headers they read against it.
    bool countAgrees(u64 read) const;

    void setSegment(u32 value) { segment_ = value; }
    void setSegmentItemCount(u64 value) { segmentItemCount_ = value; }
    void setItemCount(u64 value) { itemCount_ = value; }
    void setDirectorySize(u64 value) { directorySize_ = value; }
    void setDirectoryOffset(u64 value) { directoryOffset_ = value; }
    void setDirectorySegment(u32 value) { directorySegment_ = value; }
    // Keeps the text and converts it at once into the record's code page. A comment of more than
    // 65535 bytes, or one whose bytes hold the end record's signature (which common readers would
    // take for the record), cannot be stored and throws 104.
    void setComment(const wchar_t* text);
    // The same for a comment read from an existing archive, written again as it was: only its
    // length is checked. The archive it came from held the same bytes, so a reader that read
    // that one reads this one.
    void keepComment(const wchar_t* text);
    // The version-2 fields: how the central directory is compressed, encrypted and hashed.
    void setCompression(u16 method, u64 compressedSize, u64 normalSize);
    void setEncryption(u16 algorithm, u16 bits, u16 flags);
    void setHash(u16 algorithm, const u8* value, u32 length);
    void setVersionNeeded(u16 value) { versionNeeded_ = value; }

    // Locates the end record: searches the last 65557 bytes of the stream backwards for its
    // signature (the last occurrence wins). False for a stream shorter than 22 bytes, a short read
    // or no signature. A null stream throws 104.
    static bool find(ZtStream* stream, u64* offset, u32* tailLength);
    // find, and with `load` also load from the position found.
    bool read(ZtStream* stream, bool load);
    // Reads the end records around the stream's position (the end record's signature); the
    // record is `tailLength` bytes up to the end of the stream. Short reads throw 1103.
    void load(ZtStream* stream, u32 tailLength);
    // Reads the end records in stream order, right after the first record's signature ("PK\x06\x06"
    // when `zip64`, else "PK\x05\x06"). Short reads throw 1103.
    void readStream(ZtStream* stream, bool zip64);
    // Writes the end records at the stream's position with one write; with `reserve` their room
    // is first reserved in one segment. A refused reservation or a short write throws 202.
    void write(ZtStream* stream, bool reserve);

    // Record-level parts. readZip32 parses the end record (with or without its signature) and
    // returns the bytes it takes; readZip64 parses a Zip64 record after its signature and size
    // field. Too few bytes throw 104, a wrong signature 1103.
    u32 readZip32(const u8* bytes, u32 length, bool withSignature);
    void readZip64(const u8* bytes, u32 length);
    // Whether write puts Zip64 records in front of the end record.
    bool needsZip64() const;
    // Length of the records write produces.
    u32 writeSize() const;
    // Assemble the records into `out` (room for their size); return the position after them.
    u8* writeZip64(u8* out, u64 recordOffset) const;
    u8* writeZip32(u8* out) const;

private:
    bool isVersion2() const { return compressMethod_ != 0 || encryptAlg_ != 0; }
    void takeComment(const u8* bytes, u32 length);
    void storeComment(const wchar_t* text, bool refuseSignature);
    void clampCounts();

    u32 codePage_;
    u32 segment_ = 0;
    u64 segmentItemCount_ = 0;
    u64 itemCount_ = 0;
    u64 directorySize_ = 0;
    u64 directoryOffset_ = 0;
    u32 directorySegment_ = 0;
    ZtString comment_;
    ZtBuffer commentBytes_;
    u32 commentLength_ = 0;
    u16 versionMadeBy_ = 0;
    u16 versionNeeded_ = 0;
    u16 compressMethod_ = 0;
    u64 compressSize_ = 0;
    u64 normalSize_ = 0;
    u16 encryptAlg_ = 0;
    u16 encryptBits_ = 0;
    u16 encryptFlags_ = 0;
    u16 hashAlg_ = 1;
    ZtBuffer hash_;
    u64 recordPosition_ = 0;
    u32 recordSegment_ = 0;
    bool zip64Read_ = false;
};
