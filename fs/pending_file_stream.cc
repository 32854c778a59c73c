/*
 * Appends writes to a vector until one would pass the limit, or until a seek or a new size is
 * asked for; from then on a temporary file takes over for good. spill() is the one place that
 * switches: it sets spill_, and write, seek and getStat test that pointer to choose between memory
 * and file. A completed switch leaves the vector empty, so writeTo then writes nothing.
 */
#include "fs/pending_file_stream.h"

#include "fs/file_stream.h"

namespace {

// What a file stream open for writing answers.
constexpr u32 kWriteCaps = 0x05C;

}  // namespace

PendingFileStream::PendingFileStream(ZtPtr<ContainedRoot> root, ZtPtr<ZtStringObject> path,
                                     u32 nameAt, u32 limit)
    : root_(std::move(root)), path_(std::move(path)), nameAt_(nameAt), limit_(limit) {
    if (!path_ || nameAt_ > path_->getLength()) throw ZtException(ZT_E_BAD_ARGUMENT);
}

PendingFileStream::~PendingFileStream() {
    if (!spill_) return;
    try {
        spill_->close();
    } catch (...) {
        // Destructors close quietly; callers that need the error call close themselves.
    }
}

ZtObject* PendingFileStream::getInterface(u32 id) {
    return id == ZT_IID_STREAM ? static_cast<ZtStream*>(this) : nullptr;
}

u32 PendingFileStream::read(void*, u32) { throw ZtException(ZT_E_NOT_READABLE); }

u32 PendingFileStream::write(const void* data, u32 length) {
    if (closed_) throw ZtException(ZT_E_STREAM_CLOSED);
    if (length == 0) return 0;
    if (!data) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Held bytes stay at or below the limit, since only this branch adds them, so the subtraction
    // cannot wrap. With a limit of 10 and 8 bytes held, 2 more fit and 3 more spill.
    if (!spill_ && length <= limit_ - data_.size()) {
        const u8* bytes = static_cast<const u8*>(data);
        data_.insert(data_.end(), bytes, bytes + length);
        return length;
    }
    spill();
    return spill_->write(data, length);
}

void PendingFileStream::flush() {
    if (spill_) spill_->flush();
}

i64 PendingFileStream::seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) {
    if (closed_) throw ZtException(ZT_E_STREAM_CLOSED);
    // Held data is only ever appended to, so the position is its size and a tell needs no
    // temporary file.
    if (!spill_ && direction == ZT_SEEK_CURRENT && offset == 0)
        return static_cast<i64>(data_.size());
    spill();
    return spill_->seek(offset, direction, segment);
}

void PendingFileStream::close() {
    if (closed_) return;
    closed_ = true;
    if (spill_) spill_->close();
}

bool PendingFileStream::setSize(u64 size) {
    if (closed_) throw ZtException(ZT_E_STREAM_CLOSED);
    spill();
    return spill_->setSize(size);
}

u32 PendingFileStream::getStat(ZtStat* stat) {
    if (closed_) throw ZtException(ZT_E_STREAM_CLOSED);
    if (spill_) return spill_->getStat(stat);
    if (stat) {
        stat->setUsageMask(0);
        stat->setName(path_->c_str());
        stat->setSize(data_.size());
    }
    return kWriteCaps;
}

bool PendingFileStream::reserve(u32, u32) { return false; }

void PendingFileStream::copyTo(ZtStream*, u64, u64*, u64*) { throw ZtException(ZT_E_NOT_READABLE); }

void PendingFileStream::spill() {
    if (spill_) return;
    ZtPtr<FileStream> stream;
    ZtString temp;
    if (u32 code = root_->createTempBeside(path_->c_str() + nameAt_, temp, stream, 0))
        throw ZtFileException(code, path_->c_str(), 0);
    // Set only after the file exists, so a failed creation leaves the data in memory and the
    // stream unspilled.
    spill_ = stream;
    tempName_ = temp;
    if (!data_.empty()) {
        spill_->write(data_.data(), static_cast<u32>(data_.size()));
        // Swapping with an empty vector frees the memory, which clear() would keep as capacity.
        std::vector<u8>().swap(data_);
    }
}

void PendingFileStream::writeTo(int fd) const {
    if (data_.empty()) return;
    ztWriteDescriptor(fd, data_.data(), static_cast<u32>(data_.size()), path_->c_str());
}
