/*
 * Wraps liblzma's raw LZMA1 coder for bare blocks and for blocks with a small header of filter
 * byte, properties and decoded size. The decoders end in DecodeChain, which checks the properties,
 * builds the filter chain and lets RunToEnd drive the stream. The encoder sets up its own stream,
 * shares RunToEnd, and writes the header last. Lengths are passed by pointer: a decoder takes in
 * the room and the input available, and gives back the bytes produced and consumed. No state
 * outlives a call.
 */
#include "containers/lzma_codec.h"

#include <lzma.h>

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"

namespace {

// The largest byte the packing can give: lc 8, lp 4, pb 4 make 224.
constexpr uint32_t kMaxPropsByte = 9 * 5 * 5 - 1;
constexpr uint32_t kMinDictSize = 4096;  // liblzma's smallest window
constexpr uint32_t kEncodeDictSize = 16u << 20;
constexpr uint32_t kEncodePreset = 5;

int FromLzmaRet(lzma_ret ret) {
    switch (ret) {
    case LZMA_OK:
    case LZMA_STREAM_END: return kLzmaOk;
    case LZMA_MEM_ERROR:
    case LZMA_MEMLIMIT_ERROR: return kLzmaMemError;
    case LZMA_OPTIONS_ERROR: return kLzmaUnsupported;
    case LZMA_PROG_ERROR: return kLzmaParamError;
    // Anything not named above, such as corrupt data, counts as a data error.
    default: return kLzmaDataError;
    }
}

// Runs the stream to its end over the buffers already set in it. Stops when
// liblzma makes no more progress: then the input ran out or the output room did.
int RunToEnd(lzma_stream& stream) {
    for (;;) {
        const size_t inBefore = stream.avail_in, outBefore = stream.avail_out;
        // LZMA_FINISH fits because the whole input is already in the stream; no more will be
        // supplied between rounds.
        const lzma_ret ret = lzma_code(&stream, LZMA_FINISH);
        if (ret == LZMA_STREAM_END) return kLzmaOk;
        if (ret != LZMA_OK && ret != LZMA_BUF_ERROR) return FromLzmaRet(ret);
        // liblzma may return LZMA_OK once without progress before it reports LZMA_BUF_ERROR, so
        // unchanged counts are treated the same way and save a round.
        if (ret == LZMA_BUF_ERROR || (stream.avail_in == inBefore && stream.avail_out == outBefore)) {
            // Full output is tested first, so it is the answer even when the input has run out as
            // well.
            if (stream.avail_out == 0) return kLzmaOutputFull;
            return kLzmaInputEof;
        }
    }
}

// Decodes with a chain of (optionally) x86 then LZMA1 with a known or unknown
// size. `room` bounds the output and the window alike.
int DecodeChain(uint8_t* dest, size_t* destLen, const uint8_t* src, size_t* srcLen, const LzmaProps& props,
                bool x86Filter, uint64_t size) {
    // Both lengths are read before they are zeroed, so an early return reports nothing produced
    // and nothing consumed.
    const size_t room = *destLen, available = *srcLen;
    *destLen = 0;
    *srcLen = 0;
    // A null buffer is accepted when its length is zero.
    if ((!dest && room) || (!src && available)) return kLzmaParamError;
    // liblzma wants lc + lp to be at most 4, which is narrower than the properties byte allows: lc
    // 8 with lp 0 parses well but is refused here.
    if (props.lc > LZMA_LCLP_MAX || props.lp > LZMA_LCLP_MAX || props.lc + props.lp > LZMA_LCLP_MAX ||
        props.pb > LZMA_PB_MAX)
        return kLzmaUnsupported;
    if (size != kLzmaUnknownSize && size > room) return kLzmaOutputFull;

    lzma_options_lzma options{};
    options.lc = props.lc;
    options.lp = props.lp;
    options.pb = props.pb;
    // Nothing can reach back further than the output holds, so a window beyond
    // it is never needed: a hostile header never makes us allocate more.
    const uint64_t reach = size == kLzmaUnknownSize ? room : size;
    // The upper bound is itself raised to 4 KiB, since std::clamp needs its low bound not to
    // exceed its high one. A header asking for 64 MiB with a decoded size of 10,000 gets a window
    // of 10,000 bytes; with a size of 100 it gets 4096.
    options.dict_size = static_cast<uint32_t>(std::clamp<uint64_t>(props.dictSize, kMinDictSize,
                                                                   std::max<uint64_t>(reach, kMinDictSize)));
    // With a known size the stream may still carry an end marker; with an unknown size that marker
    // is what ends it.
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(options, size);

    // Room for two filters and the terminator that liblzma looks for.
    lzma_filter filters[3];
    int n = 0;
    // Filters are listed in encoding order, so x86 stands before LZMA; the decoder undoes them in
    // reverse.
    if (x86Filter) filters[n++] = {LZMA_FILTER_X86, nullptr};
    filters[n++] = {LZMA_FILTER_LZMA1EXT, &options};
    filters[n] = {LZMA_VLI_UNKNOWN, nullptr};

    lzma_stream stream = LZMA_STREAM_INIT;
    lzma_ret ret = lzma_raw_decoder(&stream, filters);
    if (ret != LZMA_OK) return FromLzmaRet(ret);
    stream.next_in = src;
    stream.avail_in = available;
    stream.next_out = dest;
    // A known size also caps the output, so bytes of dest beyond it stay out of reach even when
    // the room is larger.
    stream.avail_out = size == kLzmaUnknownSize ? room : static_cast<size_t>(size);
    const int result = RunToEnd(stream);
    *destLen = static_cast<size_t>(stream.total_out);
    *srcLen = static_cast<size_t>(stream.total_in);
    // Frees what liblzma allocated; success and failure of the run both pass through here, with
    // the totals of a partial decode already stored.
    lzma_end(&stream);
    return result;
}

// The window for an input: the next power of two that holds it, within
// 4 KiB to 16 MiB. Powers of two keep the header in the form that .lzma
// readers accept.
uint32_t EncodeWindow(size_t inputSize) {
    // An input of 10,000 bytes gets 16,384; an empty one keeps 4096.
    uint32_t window = kMinDictSize;
    while (window < kEncodeDictSize && window < inputSize) window <<= 1;
    return window;
}

}  // namespace

// Unpacks five bytes, which the caller must supply: a packed byte, then the dictionary size in
// little-endian order. The packed byte is (pb * 5 + lp) * 9 + lc, so 93 gives lc 3, lp 0, pb 2. On
// false, out is left untouched.
bool LzmaReadProps(const uint8_t* props, LzmaProps& out) {
    uint32_t d = props[0];
    if (d > kMaxPropsByte) return false;
    out.lc = d % 9;
    d /= 9;
    out.lp = d % 5;
    out.pb = d / 5;
    out.dictSize = ReadLe32(props + 1);
    return true;
}

// The inverse of LzmaReadProps. It checks nothing, so lc must be below 9 and lp and pb below 5, or
// the fields run into each other.
void LzmaWriteProps(const LzmaProps& props, uint8_t* out) {
    out[0] = static_cast<uint8_t>((props.pb * 5 + props.lp) * 9 + props.lc);
    PutLe32(out + 1, props.dictSize);
}

int LzmaRawBlockDecode(uint8_t* dest, size_t* destLen, const uint8_t* src, size_t* srcLen,
                       const LzmaProps& props, bool x86Filter) {
    if (!destLen || !srcLen) return kLzmaParamError;
    // The incoming *destLen serves as the exact decoded size as well as the room, so a block whose
    // input runs out sooner is an error, not a short success.
    return DecodeChain(dest, destLen, src, srcLen, props, x86Filter, *destLen);
}

int LzmaRawBlockDecode(uint8_t* dest, size_t* destLen, const uint8_t* src, size_t* srcLen,
                       const uint8_t* props, bool x86Filter) {
    if (!destLen || !srcLen || !props) return kLzmaParamError;
    LzmaProps parsed;
    if (!LzmaReadProps(props, parsed)) {
        *destLen = 0;
        *srcLen = 0;
        return kLzmaUnsupported;
    }
    return LzmaRawBlockDecode(dest, destLen, src, srcLen, parsed, x86Filter);
}

int Lzma86BlockDecode(uint8_t* dest, size_t* destLen, const uint8_t* src, size_t* srcLen) {
    if (!destLen || !srcLen) return kLzmaParamError;
    const size_t room = *destLen, available = *srcLen;
    *destLen = 0;
    *srcLen = 0;
    if (!src || available < kLzma86HeaderSize) return kLzmaInputEof;
    const uint8_t filter = src[0];
    LzmaProps props;
    // The filter byte is 0 for plain LZMA or 1 for x86 code; other values are refused.
    if (filter > 1 || !LzmaReadProps(src + 1, props)) return kLzmaUnsupported;
    const uint64_t size = ReadLe64(src + 1 + kLzmaPropsSize);
    // DecodeChain overwrites both lengths, so it works on copies that leave the header out; the
    // header is added back to the consumed count afterwards.
    size_t produced = room, consumed = available - kLzma86HeaderSize;
    const int result =
        DecodeChain(dest, &produced, src + kLzma86HeaderSize, &consumed, props, filter == 1, size);
    *destLen = produced;
    *srcLen = consumed + kLzma86HeaderSize;
    return result;
}

// Compresses without the x86 filter and at a fixed preset, whatever level is asked for. *destLen
// is the room on entry and stays 0 on each failure after the null check.
int Lzma86BlockEncode(uint8_t* dest, size_t* destLen, const uint8_t* src, size_t srcLen, int /*level*/) {
    if (!destLen) return kLzmaParamError;
    const size_t room = *destLen;
    *destLen = 0;
    if (!dest || (!src && srcLen)) return kLzmaParamError;
    if (room < kLzma86HeaderSize) return kLzmaOutputFull;

    lzma_options_lzma options{};
    // lzma_lzma_preset returns true on failure.
    if (lzma_lzma_preset(&options, kEncodePreset)) return kLzmaUnsupported;
    // Replaces the preset's window with one sized to the input, so small blocks do not ask their
    // decoder for a large one.
    options.dict_size = EncodeWindow(srcLen);
    options.ext_flags = 0;  // no end marker: the header carries the size
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

    lzma_stream stream = LZMA_STREAM_INIT;
    lzma_ret ret = lzma_raw_encoder(&stream, filters);
    if (ret != LZMA_OK) return FromLzmaRet(ret);
    stream.next_in = src;
    stream.avail_in = srcLen;
    // The payload goes in first, behind the space kept for the header, which is filled in once the
    // encoder has succeeded.
    stream.next_out = dest + kLzma86HeaderSize;
    stream.avail_out = room - kLzma86HeaderSize;
    const int result = RunToEnd(stream);
    const size_t written = static_cast<size_t>(stream.total_out);
    lzma_end(&stream);
    if (result != kLzmaOk) return result;

    dest[0] = 0;
    LzmaProps props;
    props.lc = options.lc;
    props.lp = options.lp;
    props.pb = options.pb;
    // The header must carry the window really used, because matches may reach back that far.
    props.dictSize = options.dict_size;
    LzmaWriteProps(props, dest + 1);
    PutLe64(dest + 1 + kLzmaPropsSize, srcLen);
    *destLen = kLzma86HeaderSize + written;
    return kLzmaOk;
}
