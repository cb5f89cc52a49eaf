/*
 * Writes a UIF file from an open image, a descriptor path or a read callback, and checks the
 * digest of finished ones. UifWriter::Run fixes the order: options, keys and size first, then the
 * blocks, the records that describe them, and last the digest and trailer. Blocks pass through a
 * ring of chunk slots: the calling thread reads and writes them in image order, while pool threads
 * split, compress and encipher them in between. Each written run leaves a table entry, and the
 * first failure leaves its code in the options. The digest functions at the end serve both the
 * writer and the later checks.
 */
#include "containers/uif_writer.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/byte_order.h"
#include "containers/descriptor_text.h"
#include "containers/image_factory.h"
#include "platform/md5.h"
#include "containers/mount_record.h"
#include "containers/uif_format.h"
#include "containers/uif_keys.h"
#include "byteio/raw_file.h"

// InitUIFSaveOptions copies these three, so a change reaches only options that are initialised
// afterwards.
uint32_t g_UIFDefaultKeyIndex = 0;
uint8_t g_UIFDefaultScheme = 0;
uint32_t g_UIFDefaultKeySelector = 0;

namespace {

// Digest reads: large pieces keep the system calls few; progress follows each.
constexpr uint32_t kHashPiece = 256 * 1024;
constexpr size_t kMaxWriterThreads = 64;
// Two slots for each thread let a worker find its next chunk already read while the caller is busy
// writing. With 8 threads, up to 16 chunks are held in memory.
constexpr size_t kChunksPerThread = 2;

// One stored run of a chunk: a data block (its bytes at `at` in the chunk's
// stored buffer) or a zero run.
struct Piece {
    uint32_t firstSector;  // within the image
    uint32_t sectorCount;
    uint32_t type;
    // An offset and not a pointer, because the stored buffer may move as later pieces are added.
    // Both stay 0 for a zero run.
    size_t at = 0, length = 0;
};

// A slot of the pipeline; its buffers keep their room from chunk to chunk.
struct Chunk {
    std::vector<uint8_t> data;    // whole sectors, the last padded with zeros
    std::vector<uint8_t> stored;  // the pieces' bytes, back to back
    uint32_t firstSector = 0;
    std::vector<Piece> pieces;
    // Guarded by the pool's mutex: Submit clears it and a worker sets it.
    bool done = false;
};

// What every worker needs to turn a chunk into pieces; read-only while they run.
struct BlockCoder {
    uint8_t scheme;
    int level;
    uint32_t sectorSize;
    // Also the size of each worker's scratch buffer, and so the most a packed run may take.
    size_t chunkBytes;
    // Points to the writer's data cipher, which all workers share; it must be keyed before the
    // pool starts and not change while it runs.
    const UifCipher* cipher;

    // Appends one run to the chunk's stored bytes. A run that doesn't compress into chunkBytes,
    // for whatever reason, is stored as it is, so a codec failure never fails the save.
    void AddDataRun(Chunk& chunk, uint32_t first, uint32_t count, std::vector<uint8_t>& scratch,
                    UifBlockCompressor& compressor) const {
        const uint8_t* run = chunk.data.data() + size_t{first} * sectorSize;
        const size_t runBytes = size_t{count} * sectorSize;
        size_t packed = chunkBytes;
        Piece piece{chunk.firstSector + first, count, kUifPacked, chunk.stored.size(), 0};
        if (compressor.Compress(scratch.data(), &packed, run, runBytes) == 0 && packed <= chunkBytes) {
            chunk.stored.insert(chunk.stored.end(), scratch.begin(), scratch.begin() + packed);
        } else {
            piece.type = kUifStored;
            chunk.stored.insert(chunk.stored.end(), run, run + runBytes);
        }
        piece.length = chunk.stored.size() - piece.at;
        // Enciphering starts afresh at each piece, so a reader can decipher one block without the
        // others. It comes after compression because enciphered data would no longer shrink.
        cipher->Encrypt(chunk.stored.data() + piece.at, piece.length);
        chunk.pieces.push_back(piece);
    }

    // Splits the chunk into runs of all-zero sectors (table entries only) and
    // runs of data sectors (compressed blocks).
    void Code(Chunk& chunk, std::vector<uint8_t>& scratch, UifBlockCompressor& compressor) const {
        const uint32_t sectors = static_cast<uint32_t>(chunk.data.size() / sectorSize);
        uint32_t runStart = 0;
        bool runIsZero = false;
        // The loop goes one step past the last sector to close the final run. For data, data,
        // zero, zero, data it closes a data run of 2 at s = 2, a zero run of 2 at s = 4 and a data
        // run of 1 at s = 5.
        for (uint32_t s = 0; s <= sectors; ++s) {
            const bool zero = s < sectors && IsZero(chunk.data.data() + size_t{s} * sectorSize);
            if (s > runStart && (s == sectors || zero != runIsZero)) {
                if (runIsZero) chunk.pieces.push_back({chunk.firstSector + runStart, s - runStart, kUifZeroRun});
                else AddDataRun(chunk, runStart, s - runStart, scratch, compressor);
                runStart = s;
            }
            // True for sector 0 and right after a run was closed: this sector opens the next run
            // and decides its kind.
            if (s == runStart) runIsZero = zero;
        }
    }

    bool IsZero(const uint8_t* p) const {
        // If the first byte is 0 and each byte equals the one after it, all are 0. The two ranges
        // overlap, which memcmp allows since it only reads.
        return p[0] == 0 && std::memcmp(p, p + 1, sectorSize - 1) == 0;
    }
};

// Workers code chunks as they are handed in; the writer collects them in order.
class ChunkPool {
public:
    // The coder is kept by reference and has to outlive the pool.
    ChunkPool(const BlockCoder& coder, size_t threads) : coder_(coder) {
        for (size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { Run(); });
    }
    // Workers leave at the stop flag even if chunks are still queued, and those are never marked
    // done. Whoever submitted chunks must therefore wait for them before the pool goes.
    ~ChunkPool() {
        {
            std::lock_guard lock(mutex_);
            // Set under the lock, so a worker that has just tested the condition can't miss the
            // wake-up and sleep on.
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& worker : workers_) worker.join();
    }

    // From here until Wait returns for this chunk, it belongs to the workers and the caller must
    // not touch it.
    void Submit(Chunk* chunk) {
        {
            std::lock_guard lock(mutex_);
            chunk->done = false;
            queue_.push_back(chunk);
        }
        wake_.notify_one();
    }

    // Chunks may finish in any order; waiting for one particular chunk is what lets the writer
    // keep image order.
    void Wait(Chunk* chunk) {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [chunk] { return chunk->done; });
    }

private:
    void Run() {
        // Each worker has its own scratch buffer and compressor, so coding needs no lock.
        std::vector<uint8_t> scratch(coder_.chunkBytes);
        UifBlockCompressor compressor(coder_.scheme, coder_.level);
        for (;;) {
            Chunk* chunk;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
                if (stop_) return;
                chunk = queue_.front();
                queue_.pop_front();
            }
            // Runs outside the lock; holding it here would let only one chunk be coded at a time.
            coder_.Code(*chunk, scratch, compressor);
            {
                std::lock_guard lock(mutex_);
                chunk->done = true;
            }
            finished_.notify_all();
        }
    }

    const BlockCoder& coder_;
    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    std::deque<Chunk*> queue_;
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

size_t WorkerThreads() {
    // hardware_concurrency may answer 0 when the number is not known; the clamp then still gives
    // one worker.
    return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxWriterThreads);
}

class UifWriter {
public:
    UifWriter(CorvinFile* source, CorvinFile* output, UIFSaveOptions& options)
        : source_(source), output_(output), o_(options) {}

    bool Run();

private:
    // Keeps the first code only, so a caller further up can't cover the original reason. The
    // constant false lets callers fail and return in one statement.
    bool Fail(int32_t code) {
        if (o_.result == 0) o_.result = code;
        return false;
    }
    bool CheckOptions();
    bool OpenDescriptorSource();
    bool SourceSideData(int32_t& kind, std::vector<uint8_t>& data) const;
    bool PutSideRecord(int32_t kind, const std::vector<uint8_t>& side);
    bool SetUpKeys();
    bool FindImageSize();
    bool ReadChunk(uint64_t offset, Chunk& chunk, size_t bytes);
    bool WriteBlocks();
    bool WritePiece(const Chunk& chunk, const Piece& piece);
    bool Put(const void* data, size_t bytes);
    bool PutRecord(const char* tag, const std::vector<uint8_t>& head, const std::vector<uint8_t>& data);
    bool WriteRecords(UIFTrailer& trailer);
    std::vector<uint8_t> Pack(const std::vector<uint8_t>& plain, uint32_t& compressed) const;
    bool Finish(UIFTrailer& trailer);

    // Null means the image comes through the read callback. Otherwise it is the caller's file or
    // the one held in pathSource_.
    CorvinFile* source_;
    std::unique_ptr<CorvinFile> pathSource_;  // the data file of a descriptor path
    std::vector<uint8_t> descriptor_;         // its track table
    CorvinFile* output_;
    UIFSaveOptions& o_;
    // 1 for a plain zlib file or one with a password, 2 with a built-in pass phrase, 3 for LZMA
    // and 4 for the cascade scheme; SetUpKeys decides.
    uint16_t revision_ = 1;
    uint32_t keyIndex_ = 0;
    UifCipher dataCipher_, tableCipher_;
    uint64_t imageSize_ = 0;
    uint64_t done_ = 0;
    // In image order, zero runs included; WriteRecords turns it into the block table.
    std::vector<_ISO_COMPRESS_BLOCK_ITEM> entries_;
};

bool UifWriter::CheckOptions() {
    // The signed block count is tested before the cast, since a negative one would become huge.
    // The product is taken in 64 bits: 2048-byte sectors allow up to 8192 per block, exactly 16
    // MiB.
    if (o_.scheme > kUifSchemeCascade || !IsDiscSectorSize(o_.sectorSize) || o_.sectorsPerBlock <= 0 ||
        uint64_t{o_.sectorSize} * static_cast<uint64_t>(o_.sectorsPerBlock) > kUifMaxWrittenBlock)
        return Fail(kUifWriteBadOptions);
    // A source file given by the caller wins over the path, and the path over the callback.
    if (!source_ && o_.sourcePath[0]) return OpenDescriptorSource();
    if (!source_ && !o_.readCallback) return Fail(kUifWriteNoSource);
    return true;
}

// Finds the data file named in the descriptor's track table and makes it the source. The table
// itself is kept for the "blms" record, which also makes the output a CD image.
bool UifWriter::OpenDescriptorSource() {
    const std::string path(o_.sourcePath, strnlen(o_.sourcePath, kUifSourcePathSize));
    const auto record = BuildMountRecord(path.c_str(), 0, 1);
    if (!record) return Fail(kUifWriteNoDescriptor);
    if (record->Kind() != kMountKindTrackTable) return Fail(kUifWriteNotDescriptor);
    const auto block = record->TrackTable();
    if (block.size() < 8) return Fail(kUifWriteNoDescriptor);
    const uint32_t nameAt = ReadLe32(block.data() + 4);
    // The name's offset comes from the block, so it is cut to the block's size; a name without a
    // closing zero inside the block is refused.
    const auto* name = block.data() + std::min<size_t>(nameAt, block.size());
    const auto* end = std::find(name, block.data() + block.size(), uint8_t{0});
    if (end == block.data() + block.size()) return Fail(kUifWriteNoDescriptor);
    pathSource_ = std::make_unique<CorvinFile>();
    if (!pathSource_->Open(reinterpret_cast<const char*>(name), "rb")) return Fail(kUifWriteDataFile);
    descriptor_.assign(block.begin(), block.end());
    source_ = pathSource_.get();
    return true;
}

// The source's own descriptor files, kept beside the track table so the
// image can be given back in its first form; chosen by the format of the file
// the factory makes for the source path.
bool UifWriter::SourceSideData(int32_t& kind, std::vector<uint8_t>& data) const {
    // False means only that no side record is written: the save goes on when the path is empty,
    // the format has no side data or a descriptor can't be read.
    const std::string path(o_.sourcePath, strnlen(o_.sourcePath, kUifSourcePathSize));
    if (path.empty()) return false;
    const std::unique_ptr<CorvinFile> made(CreateImageFile(path.c_str(), 0));
    std::string text;
    const TrackDescriptorFormat format = made ? made->DescriptorFormat() : TrackDescriptorFormat::kNone;
    if (format == TrackDescriptorFormat::kMds) {
        if (!ReadDescriptorFile(path, text, kUifMaxCopiedDescriptor)) return false;
        kind = kUifSourceMds;
        data.assign(text.begin(), text.end());
    } else if (format == TrackDescriptorFormat::kCcd) {
        if (!ReadDescriptorFile(path, text, kUifMaxCopiedControlFiles - 8)) return false;
        std::string sub;
        const std::string subPath = ReplaceExtension(path, ".sub");
        // A missing .sub file is fine and gets length 0, but one that exists and can't be read
        // drops the whole record. Its limit is what the text and the two 4-byte lengths leave of
        // the 40 MiB.
        if (IsRegularFile(subPath) && !ReadDescriptorFile(subPath, sub, kUifMaxCopiedControlFiles - 8 - text.size()))
            return false;
        kind = kUifSourceCcd;
        data.resize(8);
        PutLe32(data.data(), static_cast<uint32_t>(text.size()));
        PutLe32(data.data() + 4, static_cast<uint32_t>(sub.size()));
        data.insert(data.end(), text.begin(), text.end());
        data.insert(data.end(), sub.begin(), sub.end());
    } else if (format == TrackDescriptorFormat::kNrg) {
        // No bytes are copied for this format; the record will carry the kind alone.
        kind = kUifSourceNrg;
    } else if (format == TrackDescriptorFormat::kCue) {
        if (!ReadDescriptorFile(path, text, kUifMaxCopiedDescriptor)) return false;
        kind = kUifSourceCue;
        data.assign(text.begin(), text.end());
    } else {
        return false;
    }
    return true;
}

bool UifWriter::SetUpKeys() {
    // A password takes precedence over the built-in keys of every scheme. The table cipher then
    // stays inactive, and the data cipher covers the table as well.
    if (o_.flags & kUifFlagPassword) {
        DesKey key;
        if (o_.keysPrepared) key = o_.preparedKeys;
        else DesKeyFromPassPhrase(key, o_.password, kUifPasswordSize - 1);
        dataCipher_.SetDes(key);
        WipeSecret(&key, sizeof key);
        keyIndex_ = 0;
    } else if (o_.scheme != kUifSchemeCascade) {
        // An index outside 1 to 16 counts as 0, which leaves the file unenciphered.
        keyIndex_ = o_.keyIndex >= 1 && o_.keyIndex <= kUifBuiltInPassPhrases ? o_.keyIndex : 0;
        if (keyIndex_) {
            char phrase[kPassPhraseBufferSize];
            UifBuiltInPassPhrase(keyIndex_, phrase);
            DesKey key;
            DesKeyFromPassPhrase(key, phrase, kPassPhraseBufferSize);
            WipeSecret(phrase, sizeof phrase);
            dataCipher_.SetDes(key);
            WipeSecret(&key, sizeof key);
            revision_ = 2;
        }
    } else {
        keyIndex_ = o_.keyIndex & 0xFF;
        if (keyIndex_) {
            uint8_t key[kUifCascadeKeySize];
            UifCascadeKey(o_.keySelector, key);
            // One key serves both contexts; only the selections differ.
            tableCipher_.SetCascade(UifTableSelection(keyIndex_, o_.keySelector), key);
            dataCipher_.SetCascade(UifDataSelection(keyIndex_, o_.keySelector), key);
            WipeSecret(key, sizeof key);
        }
    }
    // Comes after the key set-up because the codec decides over the pass phrase: LZMA with a
    // built-in phrase is revision 3, not 2.
    if (o_.scheme == kUifSchemeLzma) revision_ = 3;
    if (o_.scheme == kUifSchemeCascade) revision_ = 4;
    return true;
}

bool UifWriter::FindImageSize() {
    if (source_) {
        if (source_->Seek(0, 0, 2) != 0) return Fail(kUifWriteSourceRead);
        imageSize_ = source_->Tell();
        // Back to the start, because ReadChunk reads a source file straight on and never seeks.
        if (source_->Seek(0, 0, 0) != 0) return Fail(kUifWriteSourceRead);
    } else {
        uint64_t size = 0;
        if (!o_.readCallback(o_.readUser, kUifRequestSize, &size, sizeof size)) return Fail(kUifWriteSourceRead);
        imageSize_ = size;
    }
    // An empty image would make a file no reader can open.
    if (imageSize_ == 0) return Fail(kUifWriteSourceRead);
    // The sector count, rounded up, has to fit the trailer's 32-bit field.
    if ((imageSize_ + o_.sectorSize - 1) / o_.sectorSize > UINT32_MAX) return Fail(kUifWriteBadOptions);
    return true;
}

// Chunks must be asked for in ascending order: the offset reaches only the callback, while a
// source file is read from where it stands. A short read fails the chunk.
bool UifWriter::ReadChunk(uint64_t offset, Chunk& chunk, size_t bytes) {
    const size_t sectors = (bytes + o_.sectorSize - 1) / o_.sectorSize;
    chunk.data.resize(sectors * o_.sectorSize);
    // The slot may still hold an earlier chunk's data, so the padding must be cleared. For 3000
    // bytes in 2048-byte sectors, the last 1096 of 4096 bytes are zeroed.
    std::fill(chunk.data.begin() + static_cast<std::ptrdiff_t>(bytes), chunk.data.end(), 0);
    chunk.firstSector = static_cast<uint32_t>(offset / o_.sectorSize);
    chunk.pieces.clear();
    chunk.stored.clear();
    if (source_) return source_->Read(chunk.data.data(), static_cast<uint32_t>(bytes)) == bytes;
    UIFReadPiece piece{chunk.data.data(), offset, static_cast<uint32_t>(bytes)};
    return o_.readCallback(o_.readUser, kUifRequestRead, &piece, sizeof piece) && piece.length == bytes;
}

// Write takes a 32-bit count, so longer data goes out in pieces of 1 GiB. Zero bytes succeed
// without a write, as PutRecord needs for an empty head.
bool UifWriter::Put(const void* data, size_t bytes) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (bytes > 0) {
        const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(bytes, 1u << 30));
        if (output_->Write(p, piece) != piece) return Fail(kUifWriteOutput);
        p += piece;
        bytes -= piece;
    }
    return true;
}

bool UifWriter::WritePiece(const Chunk& chunk, const Piece& piece) {
    _ISO_COMPRESS_BLOCK_ITEM entry;
    entry.firstSector = piece.firstSector;
    entry.sectorCount = piece.sectorCount;
    entry.type = piece.type;
    if (piece.type != kUifZeroRun) {
        // Taken before the write, so it is where the block starts. A zero run writes nothing and
        // keeps offset and stored length 0.
        entry.offset = output_->Tell();
        entry.storedLength = static_cast<uint32_t>(piece.length);
        if (!Put(chunk.stored.data() + piece.at, piece.length)) return false;
    }
    entries_.push_back(entry);
    return true;
}

bool UifWriter::WriteBlocks() {
    const size_t chunkBytes = size_t{o_.sectorSize} * static_cast<size_t>(o_.sectorsPerBlock);
    const BlockCoder coder{o_.scheme, o_.compressionLevel == 0 ? -1 : o_.compressionLevel, o_.sectorSize,
                           chunkBytes, &dataCipher_};
    const size_t threads = WorkerThreads();
    // Declared before the pool, so on return the threads are joined first and the slots freed
    // after. Chunk n uses slot n modulo the slot count.
    std::vector<Chunk> slots(threads * kChunksPerThread);
    // Rounded up: 600,000 bytes in chunks of 262,144 make 3 chunks, the last of 75,712 bytes.
    const uint64_t chunks = (imageSize_ + chunkBytes - 1) / chunkBytes;
    ChunkPool pool(coder, threads);

    uint64_t read = 0, written = 0;
    while (written < chunks) {
        // Fills the ring as far as it goes. The second condition keeps a slot from being refilled
        // before its chunk is written: with 8 slots, chunk 8 waits until chunk 0 is out.
        while (read < chunks && read - written < slots.size()) {
            const uint64_t offset = read * chunkBytes;
            Chunk& chunk = slots[read % slots.size()];
            if (!ReadChunk(offset, chunk, static_cast<size_t>(std::min<uint64_t>(chunkBytes, imageSize_ - offset)))) {
                // Let the chunks already handed in finish before the slots go.
                for (uint64_t i = written; i < read; ++i) pool.Wait(&slots[i % slots.size()]);
                return Fail(kUifWriteSourceRead);
            }
            pool.Submit(&chunk);
            ++read;
        }
        Chunk& chunk = slots[written % slots.size()];
        pool.Wait(&chunk);
        bool ok = true;
        // After a failed piece the rest are skipped, so no later block is written behind an
        // incomplete one.
        for (const Piece& piece : chunk.pieces) ok = ok && WritePiece(chunk, piece);
        chunk.pieces.clear();
        ++written;
        done_ = std::min<uint64_t>(written * chunkBytes, imageSize_);
        if (ok && o_.progress && !o_.progress(o_.progressUser, imageSize_, done_)) ok = Fail(kUifWriteCancelled);
        if (!ok) {
            // Workers may still be using the later slots, so those chunks have to finish before
            // the buffers go.
            for (uint64_t i = written; i < read; ++i) pool.Wait(&slots[i % slots.size()]);
            return false;
        }
    }
    return true;
}

// The room offered is the plain size, so data that zlib would make larger comes back unchanged
// with compressed 0. Empty data never reaches the codec.
std::vector<uint8_t> UifWriter::Pack(const std::vector<uint8_t>& plain, uint32_t& compressed) const {
    std::vector<uint8_t> packed(plain.size());
    size_t length = packed.size();
    compressed = !plain.empty() &&
                 UifCompress(o_.scheme, o_.compressionLevel == 0 ? -1 : o_.compressionLevel, packed.data(), &length,
                             plain.data(), plain.size()) == 0;
    if (!compressed) return plain;
    packed.resize(length);
    return packed;
}

bool UifWriter::PutRecord(const char* tag, const std::vector<uint8_t>& head, const std::vector<uint8_t>& data) {
    uint8_t header[kUifRecordHeaderSize];
    std::memcpy(header, tag, 4);
    // The length covers head and data but not the 8-byte header, so a reader can step from record
    // to record.
    PutLe32(header + 4, static_cast<uint32_t>(head.size() + data.size()));
    return Put(header, sizeof header) && Put(head.data(), head.size()) && Put(data.data(), data.size());
}

bool UifWriter::WriteRecords(UIFTrailer& trailer) {
    // The descriptor block is asked for first: it makes the file a CD image,
    // which the password check record already records.
    std::vector<uint8_t> descriptor = descriptor_;
    if (!source_) {
        descriptor.resize(kUifDescriptorCapacity);
        if (o_.readCallback(o_.readUser, kUifRequestDescriptor, descriptor.data(), kUifDescriptorCapacity)) {
            // The callback's block starts with its own length, which trims the buffer to what was
            // really filled in.
            const uint32_t length = ReadLe32(descriptor.data());
            if (length < 4 || length > kUifDescriptorCapacity) return Fail(kUifWriteSourceRead);
            descriptor.resize(length);
        } else {
            descriptor.clear();
        }
    }
    if (!descriptor.empty()) trailer.version = kUifVersionCdImage;
    if (o_.flags & kUifFlagPassword) {
        // The check is the trailer as it stands now, with tail length and digest still 0,
        // enciphered with the password's key. A key can be tested by deciphering it and comparing
        // with the real trailer's other fields.
        uint8_t check[kUifTrailerSize];
        WriteUifTrailer(trailer, check);
        DesEncryptBlocks(dataCipher_.Des(), check, kUifTrailerSize / 8);
        if (!PutRecord(kUifPasswordCheckTag, {}, std::vector<uint8_t>(check, check + sizeof check))) return false;
    }

    std::vector<uint8_t> table(entries_.size() * kUifEntrySize);
    for (size_t i = 0; i < entries_.size(); ++i) WriteUifEntry(entries_[i], table.data() + i * kUifEntrySize);
    uint32_t compressed;
    std::vector<uint8_t> stored = Pack(table, compressed);
    (tableCipher_.Active() ? tableCipher_ : dataCipher_).Encrypt(stored.data(), stored.size());
    // The head stays plain: the compressed flag, then the entry count. The count times 24 gives
    // the decoded size before anything is decoded.
    std::vector<uint8_t> head(8);
    PutLe32(head.data(), compressed);
    PutLe32(head.data() + 4, static_cast<uint32_t>(entries_.size()));
    if (!PutRecord(kUifBlockTableTag, head, stored)) return false;

    if (!descriptor.empty()) {
        std::vector<uint8_t> data = Pack(descriptor, compressed);
        dataCipher_.Encrypt(data.data(), data.size());
        PutLe32(head.data(), compressed);
        PutLe32(head.data() + 4, static_cast<uint32_t>(descriptor.size()));
        if (!PutRecord(kUifDescriptorTag, head, data)) return false;
    }

    if (!source_) {
        std::vector<uint8_t> side(kUifSideDataCapacity);
        // The kind starts at -1, so a callback that answers without setting one adds no record.
        UIFSideDataPiece piece{side.data(), kUifSideDataCapacity, -1};
        if (o_.readCallback(o_.readUser, kUifRequestSideData, &piece, sizeof piece) && piece.kind != -1) {
            if (piece.length > kUifSideDataCapacity) return Fail(kUifWriteSourceRead);
            side.resize(piece.length);
            return PutSideRecord(piece.kind, side);
        }
        return true;
    }
    int32_t kind = kUifSourcePlain;
    std::vector<uint8_t> side;
    return !SourceSideData(kind, side) || PutSideRecord(kind, side);
}

// The head is 12 bytes here, as the kind follows the flag and the plain length. For empty side
// data the payload is that head alone.
bool UifWriter::PutSideRecord(int32_t kind, const std::vector<uint8_t>& side) {
    uint32_t compressed;
    std::vector<uint8_t> data = Pack(side, compressed);
    dataCipher_.Encrypt(data.data(), data.size());
    std::vector<uint8_t> head(12);
    PutLe32(head.data(), compressed);
    PutLe32(head.data() + 4, static_cast<uint32_t>(side.size()));
    PutLe32(head.data() + 8, static_cast<uint32_t>(kind));
    return PutRecord(kUifSourceTag, head, data);
}

// Hashes all that was written so far, so it must follow the last record. The output has to be
// readable too, and HashFileRegion must put the position back at the end for the trailer to land
// there.
bool UifWriter::Finish(UIFTrailer& trailer) {
    o_.phase = 1;
    const uint64_t end = output_->Tell();
    if (!HashFileRegion(output_->raw, 0, end, trailer.digest, o_.progress, o_.progressUser))
        return Fail(kUifWriteDigest);
    // Counts the records and the trailer: with the record area at 1000 and the end at 1500 it is
    // 564.
    trailer.tailLength = static_cast<uint32_t>(end - trailer.recordAreaOffset + kUifTrailerSize);
    uint8_t bytes[kUifTrailerSize];
    WriteUifTrailer(trailer, bytes);
    return Put(bytes, sizeof bytes);
}

bool UifWriter::Run() {
    o_.result = 0;
    o_.phase = 0;
    // The underlying raw file is needed as well, since Finish reads the output back through it.
    if (!output_ || !output_->IsOpen() || !output_->raw) return Fail(kUifWriteOutput);
    if (!CheckOptions() || !SetUpKeys() || !FindImageSize()) return false;
    // Gives the callback a chance to cancel before anything is written.
    if (o_.progress && !o_.progress(o_.progressUser, imageSize_, 0)) return Fail(kUifWriteCancelled);
    if (!WriteBlocks()) return false;

    UIFTrailer trailer;
    trailer.revision = revision_;
    trailer.flags = o_.flags & kUifFlagPassword;
    trailer.sectorSize = o_.sectorSize;
    trailer.sectorCount = static_cast<uint32_t>((imageSize_ + o_.sectorSize - 1) / o_.sectorSize);
    // 0 when the image fills its last sector. 600,000 bytes in 2048-byte sectors give 293 sectors
    // with 1984 bytes in the last.
    trailer.lastSectorBytes = static_cast<uint32_t>(imageSize_ % o_.sectorSize);
    trailer.recordAreaOffset = output_->Tell();
    trailer.keyIndex = static_cast<uint8_t>(keyIndex_);
    trailer.scheme = o_.scheme;
    trailer.keySelector = static_cast<uint8_t>(o_.keySelector);
    if (!WriteRecords(trailer) || !Finish(trailer)) return false;
    return true;
}

}  // namespace

void InitUIFSaveOptions(UIFSaveOptions& options) {
    // Clears the password, the paths and the callbacks too, so it has to run before the caller
    // fills anything in.
    std::memset(&options, 0, sizeof options);
    options.sectorSize = kUserDataSize;
    // With 2048-byte sectors, a block holds 256 KiB.
    options.sectorsPerBlock = 128;
    options.compressionLevel = -1;
    options.keyIndex = g_UIFDefaultKeyIndex;
    options.scheme = g_UIFDefaultScheme;
    options.keySelector = g_UIFDefaultKeySelector;
}

bool WriteUIFImage(CorvinFile* source, CorvinFile* output, UIFSaveOptions& options) {
    bool result;
    {
        UifWriter writer(source, output, options);
        result = writer.Run();
    }
    // Done on success and failure alike, so the password or prepared keys must be filled in again
    // before these options are used for another save.
    WipeSecret(options.password, sizeof options.password);
    WipeSecret(&options.preparedKeys, sizeof options.preparedKeys);
    return result;
}

bool HashFileRegion(CorvinRAWFile* file, uint64_t start, uint64_t length, uint8_t digest[16],
                    UIFProgressCallback progress, void* user) {
    if (!file) return false;
    const uint64_t saved = RawFileTell(file);
    auto restore = [&] { RawFileSeek(file, SeekLow(static_cast<int64_t>(saved)), SeekHigh(static_cast<int64_t>(saved)), 0); };
    // Asked before the file is moved, so a stop here leaves its position alone.
    if (progress && !progress(user, length, 0)) return false;
    if (RawFileSeek(file, SeekLow(static_cast<int64_t>(start)), SeekHigh(static_cast<int64_t>(start)), 0) != 0) {
        restore();
        return false;
    }
    Md5Context context;
    Md5Init(context);
    std::vector<uint8_t> piece(kHashPiece);
    uint64_t done = 0;
    while (done < length) {
        // The last piece is cut to what remains: 600,000 bytes are read as 262,144 twice and then
        // 75,712.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kHashPiece, length - done));
        if (RawFileRead(piece.data(), 1, want, file) != want) {
            restore();
            return false;
        }
        Md5Update(piece.data(), want, context);
        done += want;
        if (progress && !progress(user, length, done)) return false;
    }
    Md5Finish(context, digest);
    restore();
    return true;
}

CorvinUIFFile::DigestCheck CompareFileDigest(CorvinRAWFile* file, uint64_t length, const uint8_t expected[16],
                                             UIFProgressCallback progress, void* user) {
    using Check = CorvinUIFFile::DigestCheck;
    // Whether the hash stopped because progress said so, or on a read.
    struct Asked {
        UIFProgressCallback progress;
        void* user;
        bool stopped = false;
    } asked{progress, user};
    // Captures nothing, so it converts to the plain callback type; the state travels through the
    // user pointer. It notes a stop, which HashFileRegion's false alone can't tell from a failed
    // read.
    const UIFProgressCallback step = [](void* a, uint64_t total, uint64_t done) -> uint8_t {
        auto& on = *static_cast<Asked*>(a);
        on.stopped = on.progress && !on.progress(on.user, total, done);
        return on.stopped ? 0 : 1;
    };
    uint8_t digest[16];
    // Cleared so that an old value isn't taken for the reason. A read that merely comes up short
    // may set none, and EIO then stands in.
    errno = 0;
    if (!HashFileRegion(file, 0, length, digest, step, &asked)) {
        if (asked.stopped) return Check::kStopped;
        if (errno == 0) errno = EIO;
        return Check::kUnread;
    }
    return std::memcmp(digest, expected, sizeof digest) == 0 ? Check::kMatches : Check::kDiffers;
}

// Opens its own handle by path. A file too short for a trailer, or with one that isn't valid,
// counts as differing; kUnread is kept for failures to open, seek or read.
CorvinUIFFile::DigestCheck CheckUIFDigest(const char* path, UIFProgressCallback progress, void* user) {
    using Check = CorvinUIFFile::DigestCheck;
    errno = 0;
    CorvinRAWFile* file = path ? RawFileOpen(path, "rb") : nullptr;
    if (!file) {
        if (errno == 0) errno = EIO;
        return Check::kUnread;
    }
    // Wrapped in a lambda so that every early return still reaches the single close below.
    const auto result = [&] {
        if (RawFileSeek(file, 0, 0, 2) != 0) return Check::kUnread;
        const uint64_t fileSize = RawFileTell(file);
        uint8_t raw[kUifTrailerSize];
        UIFTrailer trailer;
        if (fileSize <= kUifTrailerSize) return Check::kDiffers;
        const auto at = static_cast<int64_t>(fileSize - kUifTrailerSize);
        if (RawFileSeek(file, SeekLow(at), SeekHigh(at), 0) != 0 ||
            RawFileRead(raw, 1, kUifTrailerSize, file) != kUifTrailerSize)
            return Check::kUnread;
        if (!ParseUifTrailer(raw, trailer) || !UifTrailerIsValid(trailer, fileSize)) return Check::kDiffers;
        return CompareFileDigest(file, fileSize - kUifTrailerSize, trailer.digest, progress, user);
    }();
    if (result == Check::kUnread && errno == 0) errno = EIO;
    // Closing may change errno, so the reason is saved and put back for the caller.
    const int reason = errno;
    RawFileClose(file);
    errno = reason;
    return result;
}

bool VerifyUIFImage(const char* path, UIFProgressCallback progress, void* user) {
    // A stop and a failed read also give false; a caller that must tell them apart uses
    // CheckUIFDigest.
    return CheckUIFDigest(path, progress, user) == CorvinUIFFile::DigestCheck::kMatches;
}
