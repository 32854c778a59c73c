// fuzz_seeds DIR: writes a few valid inputs for the fuzz targets into DIR/<target>/, made at fuzz
// time by our own encoders and writers (nothing is committed): Deflate, Deflate64, Norl Implode,
// LZMA, BZip2 and PPMd streams of a few sample texts, old Implode, Shrink, ARJ and LHA streams
// from the tests' encoders, z/OS CMPSC items built from the format, encoded text of every coding,
// XML our writer wrote, records our objects saved, option records our option layer wrote,
// trailers our hashes made, a wrapped key, ZIP archives our item and end-record writers wrote,
// entries our cipher streams encrypted, strongly encrypted archives, a self-extractor options
// block, record-oriented text and a signed directory's records with an evidence block. Unseeded,
// the decoders stay near their first few hundred edges; with a valid stream to mutate they reach
// the block, table and match code at once. scripts/fuzz runs it (and adds Unix compress and
// WavPack seeds made by the peers).
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "api/stream_factories.h"
#include "api/zt_compress_profile.h"
#include "api/zt_compress_stream_copy_from.h"
#include "api/zt_data_link.h"
#include "api/zt_hash.h"
#include "api/zt_item_filter.h"
#include "api/zt_password_listener.h"
#include "certificates/cav_method.h"
#include "certificates/cert_store_collection.h"
#include "certificates/certificate_id.h"
#include "certificates/signature_format.h"
#include "certificates/signature_list.h"
#include "certificates/x509_cert_apple.h"
#include "compression/compress_stream.h"
#include "core/compress_method.h"
#include "core/xml_parser.h"
#include "core/xml_tree.h"
#include "core/xml_writer.h"
#include "crypto/crypto_key_apple.h"
#include "crypto/crypto_provider.h"
#include "crypto/talvex_cipher.h"
#include "crypto/talvex_encrypt_stream.h"
#include "engine/archive_context.h"
#include "engine/archive_options.h"
#include "engine/item_options.h"
#include "engine/session.h"
#include "formats/gzip/gzip_create_archive.h"
#include "formats/tar/tar_create_archive.h"
#include "fs/file_stream.h"
#include "openpgp/pgp_session_key.h"
#include "options/cert_config_data.h"
#include "options/cli_option_data.h"
#include "options/common_option_data.h"
#include "options/compress_profile_data.h"
#include "options/create_profile_data.h"
#include "options/extract_profile_data.h"
#include "options/gui_option_data.h"
#include "options/item_filter_data.h"
#include "options/option_helpers.h"
#include "options/sfx_option_data.h"
#include "tests/compression/legacy_test_encoders.h"
#include "tests/compression/test_streams.h"
#include "tests/fuzz/pgp_fuzz_keys.h"
#include "tests/support/fake_pgp_key.h"
#include "tests/support/fake_session.h"
#include "tests/support/lzh_test_encoder.h"
#include "tests/support/recording_listener.h"
#include "zip/win_zip_aes_stream.h"
#include "zip/zip_archive_item.h"
#include "zip/zip_central_dir_end.h"
#include "zip/zip_create_archive.h"
#include "zip/zip_ds.h"
#include "zip/zip_sfx_options.h"

namespace {

// Each group of seeds is built in memory, or through a scratch file under this folder where an
// archive writer needs a real one, and goes to put(), which stores it under the target's name.
// main sets this path before it calls any group, makes the shared sample texts once and runs the
// groups in a row. Many seeds are led by control bytes, mostly from ctl(), because their target
// reads its settings from the front of the input; such a lead and the data behind it must be
// changed together. A ZtException from a group ends the run with status 1, and the seeds already
// stored stay.
std::string root;

// Writes one seed, replacing a file of the same name, so two seeds for one target need different
// names or the later one wins. A failure ends the process here with status 1 instead of throwing.
// Empty bytes are valid and give an empty file.
void put(const std::string& target, const std::string& name, const std::string& bytes) {
    // The result of mkdir is ignored since the folder usually exists from an earlier seed; a
    // folder that really cannot be made shows up as a failed fopen. mkdir makes one level, so the
    // root folder has to exist already.
    std::string dir = root + "/" + target;
    ::mkdir(dir.c_str(), 0755);
    std::string path = dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    // The order of the tests matters: a null file must not reach fwrite, and fclose comes last
    // because buffered bytes may reach the disk, and fail, only there.
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f)) {
        std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// The order of the returned samples is part of the contract: codecSeeds treats index 3 specially,
// textSeeds uses indexes 0 to 2, and recordSeeds pairs those with its three checksums. Nothing
// here is random, so a second call, as in tarGzipSeeds, gives the same texts.
std::vector<std::string> samples() {
    std::string text;
    // Four copies of a 67-byte line make 268 bytes, with matches one line apart and shorter ones
    // inside the line.
    for (int i = 0; i < 4; ++i)
        text += "Hello, hello, hello! The quick brown fox jumps over the lazy dog.\r\n";
    std::string ramp;
    // Squares modulo 251 give bytes from 0 to 250 that start over after 251 positions (i = 251
    // gives 0 again), so the 600 bytes hold far matches at distance 251 but little repetition
    // nearby.
    for (u32 i = 0; i < 600; ++i) ramp += static_cast<char>(i * i % 251);
    std::string mixed;
    for (u32 i = 0; i < 60; ++i) {
        // The multiplication scatters the numbers, 0, 919, 838 and so on, so that neighbouring
        // lines share their words but not their digits.
        mixed += "line " + std::to_string(i * 7919 % 1000) + ": ";
        mixed += (i % 3) ? "some words repeat and some words do not\n" : "\x01\x02\xFF\x80\n";
    }
    std::string runs(20000, 'a');
    // Breaks the run of 20000 equal bytes at 21 places, 977 apart. The inserted letter runs from
    // 'b' to 'u' and so differs from the 'a' around it: position 0 gets 'b', position 977 gets 's'
    // (977 % 20 = 17). Between the breaks lie runs of 976, longer than a single Deflate match of
    // 258 can cover.
    for (size_t i = 0; i < runs.size(); i += 977) runs[i] = static_cast<char>('b' + i % 20);
    return {text, ramp, mixed, runs, "x"};
}

// Runs one of our encoders over a whole sample and returns the raw stream. The level argument is
// handed on as it comes, and codecSeeds passes the dictionary size through it for Norl Implode.
// The output is taken after close(), as an encoder may hold back its last block until then.
std::string compress(u32 method, u16 level, u16 options, const std::string& plain) {
    ZtPtr<VecStream> out = VecStream::make();
    ZtPtr<ZtCompressStream> s =
        CompressStream::create(fakeSession(), out.get(), true,
                               static_cast<ZT_COMPRESS_METHOD>(method), level, options, 32768);
    // An encoder that offers the pull interface reads the sample from a stream itself; the others
    // get it in one write, which is left out for an empty sample.
    if (auto* pull =
            ztGetInterface<ZtCompressStreamCopyFrom>(s.get(), ZT_IID_COMPRESS_STREAM_COPY_FROM)) {
        ZtPtr<VecStream> in = VecStream::make(plain);
        pull->copyFrom(in.get(), plain.size(), nullptr, nullptr);
    } else if (!plain.empty()) {
        s->write(plain.data(), static_cast<u32>(plain.size()));
    }
    s->close();
    return out->str();
}

// Encodes into the string's own buffer, so the string must not be resized while the memory stream
// is in use. The room is three bytes for each input byte plus 256 for line ends and framing: 268
// bytes of input get 1060.
std::string encodeText(u32 type, const std::string& data) {
    std::string text(data.size() * 3 + 256, '\0');
    ZtPtr<ZtStream> memory =
        ztCreateMemoryStream(reinterpret_cast<u8*>(text.data()), static_cast<u32>(text.size()));
    ZtPtr<ZtStream> encoder =
        ztCreateEncodeStream(memory.get(), static_cast<ZT_ENCODE_TYPE>(type), ZT_EOL_CRLF, 64);
    if (!data.empty()) encoder->write(data.data(), static_cast<u32>(data.size()));
    encoder->close();
    // The position is taken after the encoder is closed, so the closing text counts too, and the
    // unused rest of the buffer is cut off.
    text.resize(static_cast<size_t>(memory->tell()));
    return text;
}

// Returns the raw hash value, not hexadecimal digits. It is copied by length, since a hash may
// contain zero bytes.
std::string digest(ZtSession* session, u32 algorithm, const std::string& data) {
    ZtPtr<ZtHash> hash = ztCreateHash(session, algorithm);
    hash->calculate(data.data(), static_cast<u32>(data.size()));
    ZtBuffer value;
    hash->getHashValue(value);
    return std::string(static_cast<const char*>(value.getData()), value.getLength());
}

// `bytes` filled up to `size` bytes, so that the separate case splits the input where it should.
std::string pad(std::string bytes, size_t size) {
    // resize would also cut a longer value, so the size must be at least the length of the bytes;
    // the longest one passed here is a SHA-1 value of 20 bytes, filled up to 40.
    bytes.resize(size, 'x');
    return bytes;
}

// sizeMax gives an upper bound for the buffer and save returns the length really used, so the
// string is cut to that. Without the cut the seed would end in zero bytes that are not part of the
// record.
template <class T>
std::string saved(T* object) {
    std::string bytes(object->sizeMax(0), '\0');
    bytes.resize(object->save(bytes.data(), static_cast<u32>(bytes.size()), 0));
    return bytes;
}

// Builds binary leads from numbers, because a string literal turned into a std::string would end
// at its first zero byte. Values are cut to their low byte.
std::string ctl(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes) out += static_cast<char>(b);
    return out;
}

// For each sample, feeds raw streams to the decoder targets and the same streams, led by control
// bytes, to the stream targets. In the leads for extract_streams_fuzz the first byte goes with the
// kind of stream: 0, 2 and 10 with Deflate, 1 and 11 with Deflate64, 4 and 6 with Norl Implode, 5
// with old Implode, 7 with Shrink and 9 with BZip2. A new seed must keep to that pairing, or its
// bytes reach another decoder.
void codecSeeds(const std::vector<std::string>& plain) {
    for (size_t i = 0; i < plain.size(); ++i) {
        const std::string n = std::to_string(i);
        for (u16 level : {1, 6, 9}) {
            std::string raw = compress(ZT_COMPRESS_DEFLATE, level, 0, plain[i]);
            put("deflate_decoder_fuzz", "deflate" + n + "_" + std::to_string(level), raw);
            // The mask clears bit 0 of the lead: levels 1, 6 and 9 give 0x24, 0xDE and 0x4C. The
            // Deflate64 seed of the same target below uses 0x53, with bit 0 set, so that bit has
            // to agree with the stream behind it.
            put("deflate_stream_decoder_fuzz", "deflate" + n + "_" + std::to_string(level),
                ctl({(level * 37) & 0xFE}) + raw);
        }
        std::string raw64 = compress(ZT_COMPRESS_DEFLATE64, 6, 0, plain[i]);
        put("deflate_decoder_fuzz", "deflate64_" + n, raw64);
        put("deflate_stream_decoder_fuzz", "deflate64_" + n, ctl({0x53}) + raw64);
        // The lead runs through 0, 41, 82, 123 and 164 over the five samples, so each is tried
        // under different settings.
        put("deflate_roundtrip_fuzz", "plain" + n, ctl({static_cast<int>(i * 41)}) + plain[i]);
        // Both dictionary sizes go in as the level; samples 1 and 3 are also written with option 1
        // and the others with 0.
        for (u16 dictionary : {1024, 4096}) {
            std::string imploded = compress(ZT_COMPRESS_NORL_IMPLODE, dictionary, i & 1, plain[i]);
            put("norl_explode_fuzz", "norl" + n + "_" + std::to_string(dictionary), imploded);
            put("extract_streams_fuzz", "norl" + n + "_" + std::to_string(dictionary),
                ctl({6, 0x28}) + imploded);
            put("extract_streams_fuzz", "norlrecord" + n + "_" + std::to_string(dictionary),
                ctl({4, 0x11}) + imploded);
        }
        // The four values are the combinations of bits 1 and 2. The decoder needs the flags the
        // stream was made with, so they go into the lead: as they are for old_implode_fuzz, and
        // joined with 0x30 for extract_streams_fuzz, where flags 6 give 0x36.
        for (u16 flags : {0, 2, 4, 6}) {
            std::string old = implodeOld(plain[i], flags);
            put("old_implode_fuzz", "implode" + n + "_" + std::to_string(flags),
                ctl({flags}) + old);
            put("extract_streams_fuzz", "implode" + n + "_" + std::to_string(flags),
                ctl({5, flags | 0x30}) + old);
        }
        std::string shrunk = shrink(plain[i], i == 3 ? 500 : 0);
        put("unshrink_fuzz", "shrink" + n, shrunk);
        put("extract_streams_fuzz", "shrink" + n, ctl({7, 0x08}) + shrunk);
        put("lzma_extract_fuzz", "lzma" + n, compress(ZT_COMPRESS_LZMA, 6, 0, plain[i]));
        put("ppmd_decoder_fuzz", "ppmd" + n, compress(ZT_COMPRESS_PPMD, 4, 0, plain[i]));
        std::string bz = compress(ZT_COMPRESS_BZIP2, 9, 0, plain[i]);
        put("extract_streams_fuzz", "bzip2_" + n, ctl({9, 0x42}) + bz);
        std::string deflated = compress(ZT_COMPRESS_DEFLATE, 6, 0, plain[i]);
        // The eight bytes behind the stream do not belong to it, so the decoder has to find the
        // end from the Deflate data and not from the end of input.
        put("extract_streams_fuzz", "deflate" + n, ctl({0, 0x18}) + deflated + "trailing");
        put("extract_streams_fuzz", "deflaterecord" + n, ctl({2, 0x05}) + deflated);
        put("extract_streams_fuzz", "deflate64_" + n, ctl({1, 0x61}) + raw64);
        // With sizes: the one-step way (room enough, exact input), and too little room.
        put("extract_streams_fuzz", "deflatesized" + n, ctl({10, 0x04}) + deflated);
        put("extract_streams_fuzz", "deflatesmall" + n, ctl({10, 0x0A}) + deflated);
        put("extract_streams_fuzz", "deflate64sized" + n, ctl({11, 0x04}) + raw64);
    }
    // Incompressible input: blocks without a single match at the fast levels, stored blocks at the
    // others. The first byte picks level, method and piece size: levels 1 and 2 in both methods,
    // 6 and 9.
    std::string noise;
    // Start value of a 32-bit xorshift generator. It must not be zero, as zero stays zero under
    // the three shifts; being fixed, it gives the same noise on each run. The top byte of each
    // state is used.
    u32 x = 0x9E3779B9u;
    for (int i = 0; i < 40000; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        noise += static_cast<char>(x >> 24);
    }
    for (int control : {45, 46, 36, 37, 32, 44})
        put("deflate_roundtrip_fuzz", "noise" + std::to_string(control), ctl({control}) + noise);
}

// A 512-entry expansion dictionary with a chain of preceded entries, as z/OS CMPSC stores it.
std::string zosItem() {
    // The dictionary has 512 entries of 8 bytes, 4096 bytes in all, and so needs 9-bit symbols.
    // Entries that are not filled in stay zero; the symbols below refer just to the three filled
    // ones and to plain characters.
    std::string dict(512 * 8, '\0');
    auto unpreceded = [&](u32 index, const std::string& chars) {
        // An entry without a predecessor: its length, then the characters. At most 7 fit before
        // the next entry begins. Entry 256 starts at byte 2048 and holds 5 followed by HELLO.
        dict[index * 8] = static_cast<char>(chars.size());
        for (size_t i = 0; i < chars.size(); ++i) dict[index * 8 + 1 + i] = chars[i];
    };
    auto preceded = [&](u32 index, u32 predecessor, const std::string& ext, u32 offset) {
        // An entry with a predecessor: 3 bits of length and 13 bits of predecessor index, the
        // added characters in bytes 2 to 6, and in byte 7 their place in the expanded string.
        // Entry 257 begins 0xA1 0x00: length 5, predecessor 256. More than 5 characters would run
        // into the offset byte.
        dict[index * 8] = static_cast<char>((ext.size() << 5) | (predecessor >> 8));
        dict[index * 8 + 1] = static_cast<char>(predecessor & 0xFF);
        for (size_t i = 0; i < ext.size(); ++i) dict[index * 8 + 2 + i] = ext[i];
        dict[index * 8 + 7] = static_cast<char>(offset);
    };
    // The chain is built front to back, each offset being the length of what comes before: HELLO
    // fills places 0 to 4, the next part 5 to 9 and the last 10 and 11. Symbol 258 thus expands
    // through 257 and 256 to HELLO WORLD!, 12 characters.
    unpreceded(256, "HELLO");
    preceded(257, 256, " WORL", 5);
    preceded(258, 257, "D!", 10);
    std::string symbols;
    u32 acc = 0, count = 0;
    // Packs the symbols with the highest bit first. 'A' is 001000001: the first byte is 0x20 and
    // one bit stays in acc; symbol 256 joins it, so the second byte is 0xC0 with two bits left.
    for (u32 s : {u32('A'), 256u, 258u, u32('Z'), 257u, 258u}) {
        acc = (acc << 9) | s;
        count += 9;
        while (count >= 8) {
            symbols += static_cast<char>(acc >> (count - 8));
            count -= 8;
            // Drops the bits already written. At most 7 stay behind, so with the next symbol acc
            // holds 16 bits or fewer and cannot overflow.
            acc &= (1u << count) - 1;
        }
    }
    // Six symbols are 54 bits: six full bytes and 6 bits over. The last byte takes those at its
    // top and is filled up with one bits, here two of them.
    if (count) symbols += static_cast<char>((acc << (8 - count)) | ((1u << (8 - count)) - 1));
    // The item's head: two bytes, of which the second carries the symbol width 9 used above, then
    // the dictionary size as 4 bytes, lowest first. For 4096 these are 00 10 00 00. Dictionary and
    // symbols follow without a gap.
    std::string item = ctl({1, 0x80 | 9});
    for (int i = 0; i < 4; ++i) item += static_cast<char>(dict.size() >> (8 * i));
    return item + dict + symbols;
}

// ARJ and LHA streams from the tests' encoder, led by the four bytes lzh_decoder_fuzz takes (the
// method and the size to produce).
void lzhSeeds(const std::vector<std::string>& plain) {
    for (size_t i = 0; i < plain.size(); ++i) {
        auto lead = [&](u32 method) {
            u32 n = static_cast<u32>(plain[i].size());
            // The size takes 22 bits, so it must stay below 4 MiB. The samples do: 20000 is 0x4E20
            // and gives 20 4E 00 behind the method byte, 268 gives 0C 01 00.
            return ctl({static_cast<int>(method), static_cast<int>(n & 0xFF),
                        static_cast<int>((n >> 8) & 0xFF), static_cast<int>((n >> 16) & 0x3F)});
        };
        const std::string n = std::to_string(i);
        // The method in the lead and the encoder's parameters belong together, since the decoder
        // takes its window and table sizes from the method. A changed pair would still be written
        // but would no longer decode.
        put("lzh_decoder_fuzz", "arj" + n, lead(0) + cvtest::lzhEncode(plain[i], 26624, 17, 5));
        put("lzh_decoder_fuzz", "arj-fast" + n, lead(1) + cvtest::arjFastEncode(plain[i]));
        put("lzh_decoder_fuzz", "lh4-" + n, lead(2) + cvtest::lzhEncode(plain[i], 4096, 13, 4, 50));
        put("lzh_decoder_fuzz", "lh7-" + n, lead(5) + cvtest::lzhEncode(plain[i], 65536, 17, 5));
    }
}

// Seeds for the text side: the encoders' output, small XML documents passed once through our
// parser and writer, attribute values in the forms the converters read, and text with mixed line
// ends.
void textSeeds(const std::vector<std::string>& plain) {
    for (u32 type = 0; type <= 9; ++type) {
        if (type == 5) continue;  // BinHex has no encoder of its own here
        std::string text = encodeText(type, plain[type % 3]);
        if (type == 2) text += "====\r\n";
        // Four control bytes lead the encoded text, the first being the coding type. It must be
        // the type encodeText was given, or the text meets the wrong decoder.
        put("decode_stream_fuzz", "type" + std::to_string(type),
            ctl({static_cast<int>(type), 63, 15, 63}) + text);
    }
    const char* documents[] = {
        "<?xml version=\"1.0\"?><options version=\"2\"><profile name=\"default\" level=\"9\">"
        "<filter include=\"*.txt\" exclude=\"*.tmp\"/><method id=\"8\"/></profile></options>",
        "<a x=\"1\" y='&amp;&lt;&gt;'><b>text &#65;&#x42;</b><c/><!-- note --><d><![CDATA[x<y]]>"
        "</d></a>",
    };
    int n = 0;
    for (const char* document : documents) {
        QlxXMLElement* tree = QlxParseXML(document, nullptr);
        // A document that does not parse is passed over. The number in the name grows only when a
        // seed is written, so the names stay without gaps.
        if (!tree) continue;
        for (bool formatted : {false, true}) {
            u32 length = 0;
            // The writer hands over a buffer that is released with std::free, and its length comes
            // back separately; the tree itself goes through QlxDeleteRoot after both forms are
            // written.
            if (char* written = QlxCreateXMLString(tree, formatted, &length)) {
                put("xml_parser_fuzz", "doc" + std::to_string(n++), std::string(written, length));
                std::free(written);
            }
        }
        QlxDeleteRoot(tree);
    }
    put("xml_attribute_fuzz", "number", "0x1F2E");
    put("xml_attribute_fuzz", "octal", "0777");
    put("xml_attribute_fuzz", "date", "2024-02-29 23:59:58");
    put("xml_attribute_fuzz", "base64", encodeText(4, plain[0]));
    put("xml_attribute_fuzz", "utf8", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80");
    // Holds CR LF, a lone LF, a lone CR and the run CR CR LF LF, so that a CR at the end of one
    // piece and an LF at the start of the next can meet when the input is cut up.
    put("eol_translation_fuzz", "mixed",
        ctl({1, 5}) + "one\r\ntwo\nthree\rfour\r\r\n\n" + plain[2]);
    put("eol_translation_fuzz", "detect", ctl({0x83, 40}) + plain[0]);
}

void recordSeeds(ZtSession* session, const std::vector<std::string>& plain) {
    for (u32 algorithm : {u32(ZT_HASH_SHA1), u32(ZT_HASH_ADLER32), u32(ZT_HASH_CRC32)}) {
        // This number does three jobs: it picks the sample, names the seed and tells the target
        // which algorithm the hash behind the data was made with. SHA-1 is 0, Adler-32 is 1 and
        // CRC-32 is 2.
        const int pick = algorithm == ZT_HASH_SHA1 ? 0 : algorithm == ZT_HASH_ADLER32 ? 1 : 2;
        const std::string& body = plain[pick];
        put("stream_with_hash_fuzz", "inline" + std::to_string(pick),
            ctl({pick, 0x47}) + body + digest(session, algorithm, body));
        // Data and padded hash are 40 bytes each, so the border between them lies in the exact
        // middle of what follows the two control bytes. Changing one length means changing the
        // other. Bit 2 of the first byte marks this separate form.
        const std::string half = plain[0].substr(0, 40);
        put("stream_with_hash_fuzz", "separate" + std::to_string(pick),
            ctl({pick | 4, 0x22}) + half + pad(digest(session, algorithm, half), 40));
    }

    ZtPtr<ZtItemFilter> filter = ztCreateItemFilter();
    filter->addIncludePattern(L"*.txt");
    filter->addExcludePattern(L"tmp/*");
    filter->setMinSize(10);
    put("item_filter_fuzz", "patterns", saved(filter.get()));
    ZtPtr<ZtCompressProfile> profile = ztCreateCompressProfile();
    profile->setName(L"text");
    // The profile takes in the filter made above, so its record nests the same patterns that the
    // filter seed holds on their own.
    profile->addFilter(ztCreateCompressFilter(filter.get()).get());
    put("compress_profile_fuzz", "profile", saved(profile.get()));
    ZtCompressMethod method(ZT_COMPRESS_PPMD);
    method.setLevel(8);
    put("compress_method_fuzz", "ppmd", saved(&method));

    // A key wrapped under a 16-byte key with the zero initial value (the wrap case of the target:
    // its selector bytes, the wrapping key, an even IV byte, the algorithm pick, the wrapped key).
    CryptoProvider* provider = ztGetDefaultProvider().get();
    const std::string kek(16, '\x11');
    ZtPtr<ZtCryptoKey> wrapping =
        provider->createKey(0x660E, reinterpret_cast<const u8*>(kek.data()), 16, 0, 0);
    const std::string inner(16, '\x22');
    ZtPtr<ZtCryptoKey> key =
        provider->createKey(0x660E, reinterpret_cast<const u8*>(inner.data()), 16, 0, 0);
    ZtBuffer wrapped;
    ztGetInterface<BaseCryptoKey>(wrapping.get(), ZT_CID_BASE_CRYPTO_KEY)->wrap(key.get(), wrapped);
    // The wrapped key begins at byte 20: two selector bytes, the 16-byte wrapping key, the IV byte
    // and the algorithm pick come first. The target must rebuild the same wrapping key from the
    // input, which is why it stands there in full.
    put("crypto_key_fuzz", "unwrap",
        ctl({0, 0}) + kek + ctl({0, 4}) +
            std::string(static_cast<const char*>(wrapped.getData()), wrapped.getLength()));
    put("crypto_key_fuzz", "pbkdf2", ctl({1, 4, 1, 2, 16, 16}) + "saltsaltsaltsalt" + "password");
    put("crypto_key_fuzz", "digest", ctl({2, 1, 32, 1, 4}) + plain[0]);
}

// Certificate ids and signature records as our objects save them (the first byte picks the
// loader: 0 long id, 1 compact id, 2 signature record), and DSA signatures in both forms.
void certificateRecordSeeds() {
    // A DER name with one common name of 18 characters. The lengths nest: 0x12 for the text, then
    // 0x19, 0x1b and 0x1d for the levels around it, so a longer text changes all four. The literal
    // is split behind \x12 because the C that follows would otherwise be read as another
    // hexadecimal digit.
    const std::string issuer =
        "\x30\x1d\x31\x1b\x30\x19\x06\x03\x55\x04\x03\x0c\x12"
        "Cindervox Test Rsa";
    const std::string serial = "\x78\x69\x5a\x4b\x3c\x2d\x1e\x8f\x00";
    CertificateID id;
    id.setIssuer(issuer.data(), static_cast<u32>(issuer.size()));
    id.setSerial(serial.data(), static_cast<u32>(serial.size()));
    // The same number asks save for the form and leads the seed, where it picks the matching
    // loader: 0 for the long id and 1 for the compact one.
    for (u32 form : {0u, 1u}) {
        std::string record(id.sizeMax(form), '\0');
        id.save(record.data(), static_cast<u32>(record.size()), form);
        put("signature_record_fuzz", "id" + std::to_string(form),
            ctl({static_cast<int>(form)}) + record);
    }
    // Both versions of the signature record get the same hash algorithm, certificate id and
    // 15-byte signature. The id and the signature are filled in place through the references the
    // getters return.
    for (u8 version : {1, 2}) {
        CAVMethod method;
        method.setVersion(version);
        method.setHashAlgorithm(0x800C);
        method.getCertificateID() = id;
        method.getSignature().assign("signature value", 15);
        std::string record(method.sizeMax(0), '\0');
        method.save(record.data(), static_cast<u32>(record.size()), 0);
        put("signature_record_fuzz", "cav" + std::to_string(version), ctl({2}) + record);
    }
    std::string stored(40, '\0');
    // Two 20-byte halves from a simple pattern. Byte 19 comes out as 0x3F and byte 39 as 0xA4, so
    // one half ends with its top bit clear and the other with it set.
    for (int i = 0; i < 40; ++i) stored[i] = static_cast<char>(i * 37 + (i == 19 ? 0x80 : 1));
    ZtBuffer der;
    // The DER seed is converted from the stored one, so the target starts from the same signature
    // in both forms.
    ztCAPI2OpenSSL_DSA(reinterpret_cast<const u8*>(stored.data()), 40, der);
    put("dsa_signature_fuzz", "stored", stored);
    put("dsa_signature_fuzz", "der",
        std::string(static_cast<const char*>(der.getData()), der.getLength()));
}

void fileSeeds() {
    // A script of four steps, each of two control bytes and two strings ended by a zero byte; a
    // step that needs one string leaves the other empty. The zeros are added as characters because
    // a literal would end at them. The second step names the target ../x, which points out of its
    // folder.
    const std::string script = ctl({1, 2}) + "a/b" + '\0' + '\0' + ctl({2, 0}) + "a/b/l" + '\0' +
                               "../x" + '\0' + ctl({0, 0}) + "a/b/f" + '\0' + '\0' + ctl({3, 0}) +
                               "h" + '\0' + "a/b/f" + '\0';
    put("contained_root_fuzz", "script", script);
    put("file_name_fuzz", "name", "dir/sub/../file name.TXT");
    // A tree of archive_tree_fuzz's alphabet (7 'a', 8 'b', 0 '/', 1 '.'): the file a/b, the real
    // folder a/, a symbolic link b to a, the folder a/b/ put in from a/ as it stands, a lookup of
    // b/b.
    put("archive_tree_fuzz", "tree",
        std::string{1, 0x00, 3, 7,    0, 8, 2, 0x01, 2, 7, 0, 0, 0x04, 1, 8,
                    1, 7,    0, 0x11, 2, 8, 0, 0,    8, 3, 8, 0, 8,    0});
    put("zos_cmpsc_fuzz", "hello", zosItem());
    // Data-link records: a file link and a named-archive link with and without an entry name.
    for (auto [name, link] :
         {std::pair{"file", ztCreateDataLinkFile(L"/home/user/a b/\u00e9t\u00e9.txt")},
          std::pair{"moniker", ztCreateDataLinkMoniker(L"/srv/x.zip", L"dir/e.txt")},
          std::pair{"first", ztCreateDataLinkMoniker(L"x.zip", nullptr)}}) {
        // The first call, without a buffer, returns the length the record needs; the second fills
        // a buffer of exactly that size.
        std::string bytes(ztSaveDataLink(link.get(), nullptr, 0), '\0');
        ztSaveDataLink(link.get(), bytes.data(), static_cast<u32>(bytes.size()));
        put("data_link_record_fuzz", name, bytes);
    }
}

// Archives written by the ZIP item and end-record writers: folders, files with NTFS and Unix
// fields, a link, an AES entry and Info-ZIP fields, in the plain and the Zip64 forms, and a
// central header alone.
void zipSeeds() {
    // Builds each archive by hand in the order of the format: local headers with their data, the
    // central headers, the end record. Offsets are read from the stream as it grows, so that order
    // cannot change. The second pass forces the Zip64 form in the local headers and asks for it in
    // the central ones.
    for (bool zip64 : {false, true}) {
        ZtPtr<ZtStream> out = ztCreateMemoryStream(nullptr, 0x10000);
        struct Entry {
            const wchar_t* name;
            // The upper half is the Unix mode and the lower half the DOS attributes: 0x41ED0010 is
            // a folder with mode 755 and the DOS folder bit 0x10, 0x81A4 a regular file with mode
            // 644, 0xA1FF a symbolic link.
            u32 attributes;
            const char* data;
            u32 extra;  // 1 Unix owner and link, 2 AES, 3 Info-ZIP fields
        } entries[] = {{L"folder", 0x41ED0010u, "", 0},
                       {L"folder/a.txt", 0x81A40000u, "hello\n", 0},
                       {L"link", 0xA1FF0000u, "a.txt", 1},
                       {L"secret", 0x81A40000u, "0123456789abcdef", 2},
                       {L"infozip", 0x81A40000u, "x", 3}};
        std::vector<ZtPtr<ZipArchiveItem>> items;
        for (const Entry& e : entries) {
            ZtPtr<ZipArchiveItem> item = ZipArchiveItem::create();
            ZtStat st;
            st.setUsageMask(0);
            st.setName(e.name);
            st.setAttributes(e.attributes);
            st.setSize(std::string(e.data).size());
            st.setModifyDate(ZtDate(static_cast<u64>(1700000000)));
            st.setCreateDate(ZtDate(static_cast<u64>(1600000000)));
            if (e.extra == 1) {
                st.setLinkName(L"a.txt");
                st.setUserID(1000);
            }
            // Size, method, checksum and extra fields are set before writeLocalHeader, since the
            // header is written from the item's state at that moment. The entries are stored, so
            // both sizes are the length of the data.
            item->setStat(st, 0);
            item->setCompressMethodID(ZT_COMPRESS_STORE);
            item->setCompressSize(std::string(e.data).size());
            item->setCheckSum(static_cast<u32>(::crc32(0, reinterpret_cast<const Bytef*>(e.data),
                                                       u32(std::string(e.data).size()))));
            if (e.extra == 2) item->setEncryptMethod(ZT_ENCRYPT_AE2, 256, 0);
            if (e.extra == 3) {
                // The time field: flags 3 announce two times, modification and access, of 4 bytes
                // each, 9 bytes in all. The owner field below it is version 1, then a length and
                // value for the user, 0x3E8 or 1000, and for the group, 100.
                const u8 ut[] = {3, 1, 2, 3, 4, 5, 6, 7, 8};
                const u8 ux[] = {1, 4, 0xE8, 3, 0, 0, 4, 100, 0, 0, 0};
                item->appendExtraField(0x5455, ut, sizeof(ut));
                item->appendExtraField(0x7875, ux, sizeof(ux));
            }
            item->setVersion(10);
            item->writeLocalHeader(out.get(), 3, zip64 ? ZipArchiveItem::kHeaderForceZip64 : 0,
                                   65001);
            out->write(e.data, static_cast<u32>(std::string(e.data).size()));
            // The items are kept because the central headers, written after the last entry, are
            // made from these same objects.
            items.push_back(item);
        }
        const u64 directory = static_cast<u64>(out->tell());
        std::string central;
        for (auto& item : items) {
            // The sizing call and the writing call share this record, so they must come in this
            // order for the same item; the buffer is exactly as long as the first call says.
            ZipArchiveItem::HeaderInfo info;
            std::string header(item->getCentralHeaderSize(info, 0, zip64 ? 8 : 0, 65001), '\0');
            item->writeCentralHeader(reinterpret_cast<u8*>(header.data()), info);
            out->write(header.data(), static_cast<u32>(header.size()));
            // Keeps the first central header, that of the folder, as a seed of its own without
            // anything around it.
            if (central.empty()) central = header;
        }
        const u64 endAt = static_cast<u64>(out->tell());
        ZipCentralDirEnd end(65001);
        end.setItemCount(items.size());
        end.setSegmentItemCount(items.size());
        end.setDirectoryOffset(directory);
        // The directory is what lies between the end of the last entry's data and this point, so
        // both positions have to be taken before the end record is written.
        end.setDirectorySize(endAt - directory);
        end.setComment(L"seed");
        end.write(out.get(), false);
        // The length is taken before the seek, since the position is what tells how much was
        // written; after the rewind it would be 0.
        const u32 length = static_cast<u32>(out->tell());
        std::string bytes(length, '\0');
        out->seek(0, ZT_SEEK_BEGIN, 0);
        ztStreamReadFully(out.get(), bytes.data(), length);
        put("zip_records_fuzz", zip64 ? "archive64" : "archive", bytes);
        put("zip_records_fuzz", zip64 ? "central64" : "central", central);
        // Cuts off the local headers and data, so the seed begins at the first central header and
        // still has its end record.
        put("zip_records_fuzz", zip64 ? "directory64" : "directory", bytes.substr(directory));
    }
    // End records with Zip64 records and their locator (an entry count past 0xFFFF).
    ZtPtr<ZtStream> out = ztCreateMemoryStream(nullptr, 0x1000);
    out->write("PK\x01\x02", 4);
    ZipCentralDirEnd end(65001);
    // 70000 does not fit the 16-bit count of the plain end record, which forces the Zip64 record
    // and its locator. The directory itself is the bare 4-byte signature written above, matching
    // the size given, so the seed stays tiny despite the count.
    end.setItemCount(70000);
    end.setSegmentItemCount(70000);
    end.setDirectorySize(4);
    end.write(out.get(), false);
    std::string bytes(static_cast<u32>(out->tell()), '\0');
    out->seek(0, ZT_SEEK_BEGIN, 0);
    ztStreamReadFully(out.get(), bytes.data(), static_cast<u32>(bytes.size()));
    put("zip_records_fuzz", "end64", bytes);
}

// Encrypted entries as our cipher streams write them, under the decryption target's passphrase
// "fuzz": traditional (check byte from the CRC-32 and from the time) and AES at every strength,
// with the stored size given and unknown.
void decryptSeeds(const std::vector<std::string>& plain) {
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ZtArchiveContext> context = ztCreateArchiveContext(session.get());
    const std::string& text = plain[0];
    for (u8 kind : {0x00, 0x08}) {
        ZtPtr<ZtStream> out = ztCreateMemoryStream(nullptr, 0x10000);
        // Flag bit 3 makes the check byte come from the time instead of the CRC. By the ZIP format
        // that is the high byte: 0x12 of the CRC without the bit, 0x5A of the time with it.
        const u16 flags = (kind & 8) ? 0x0009 : 0x0001;
        ZtPtr<TalvexEncryptStream> stream = TalvexEncryptStream::create(
            out.get(), "fuzz", 4, ztcrypt_check_byte(flags, 0x12345678, 0x5A21), 1024);
        stream->write(text.data(), static_cast<u32>(text.size()));
        stream->close();
        std::string bytes(static_cast<u32>(out->tell()), '\0');
        out->seek(0, ZT_SEEK_BEGIN, 0);
        ztStreamReadFully(out.get(), bytes.data(), static_cast<u32>(bytes.size()));
        // The braces build a string of three characters, zero included. The first is the kind,
        // from which the target has to derive the same settings as were used for encrypting.
        put("zip_decrypt_fuzz", "traditional" + std::to_string(kind),
            std::string{static_cast<char>(kind), 0, 3} + bytes);
    }
    // The low two bits give the strength, 64 + 64 * n: 128, 192 and 256 bits for 1, 2 and 3. Bit 2
    // picks AE-1, so 5 is AE-1 with 128 bits. Bit 3 in 0x0B changes nothing in the encryption
    // here; it goes to the target in the lead.
    for (u8 kind : {0x01, 0x02, 0x03, 0x05, 0x0B}) {
        ZtPtr<ZipArchiveItem> item = ZipArchiveItem::create();
        item->setCompressMethodID(ZT_COMPRESS_STORE);
        item->setEncryptMethod((kind & 4) ? ZT_ENCRYPT_AE1 : ZT_ENCRYPT_AE2, 64 + 64 * (kind & 3),
                               0);
        ZtPtr<ZtStream> out = ztCreateMemoryStream(nullptr, 0x10000);
        // The item has its method and key length set before the stream is made from it, as the
        // strength decides the lengths of salt and key.
        ZtPtr<WinZipAesStream> stream = WinZipAesStream::createEncrypt(
            context.get(), out.get(), reinterpret_cast<const u8*>("fuzz"), 4, item.get(), nullptr,
            0, 1024);
        stream->write(text.data(), static_cast<u32>(text.size()));
        stream->close();
        std::string bytes(static_cast<u32>(out->tell()), '\0');
        out->seek(0, ZT_SEEK_BEGIN, 0);
        ztStreamReadFully(out.get(), bytes.data(), static_cast<u32>(bytes.size()));
        put("zip_decrypt_fuzz", "aes" + std::to_string(kind),
            std::string{static_cast<char>(kind), 0, 3} + bytes);
    }
}

// Whole archives of encrypted entries written by our ZIP writer under the passphrase the reader
// target's password cache holds ("fuzz"): traditional, AE-1 and AE-2, each through a rewritable
// file and in data-descriptor mode, stored and deflated.
void encryptedZipSeeds(ZtSession* session, const std::vector<std::string>& plain) {
    const std::string path = root + "/encrypted.tmp";
    const ZtString wide(path.c_str(), ZT_ALL, 0);
    // Three methods in two modes give six archives, each written to the same scratch file, which
    // is removed before the next one starts.
    for (ZT_ENCRYPT_METHOD method : {ZT_ENCRYPT_TRADITIONAL, ZT_ENCRYPT_AE1, ZT_ENCRYPT_AE2}) {
        for (bool descriptors : {false, true}) {
            ZtPtr<ArchiveContext> context = ArchiveContext::create(session);
            ZtPtr<cvtest::ScriptedPasswordListener> passwords(
                ztNew<cvtest::ScriptedPasswordListener>());
            // The writer asks once per entry.
            passwords->script = std::vector<cvtest::ScriptedPasswordListener::Step>(3, {"fuzz"});
            context->setPasswordListener(passwords.get());
            ZtPtr<ArchiveOptions> archiveOptions = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
            archiveOptions->setTempPath(wide.c_str());
            if (descriptors)
                archiveOptions->setFlags(archiveOptions->getFlags() | ZT_AOPT_ZIP_STREAM);
            ZtPtr<ItemOptions> options = ItemOptions::create(ZT_ARCHIVE_ZIP);
            options->setPathStorage(1);
            options->setEncryptMethod(method, 128, 0);
            ZtPtr<ZtStream> out = FileStream::create(wide.c_str(), ZT_ACCESS_READ_WRITE, 0,
                                                     ZT_CREATE_ALWAYS, nullptr, nullptr, 0);
            ZtPtr<ZipCreateArchive> writer = ZipCreateArchive::create();
            writer->initialize(session, context.get(), out.get(), archiveOptions.get(), 0);
            const wchar_t* names[] = {L"text", L"empty", L"stored"};
            // The contents cover data that is deflated, an entry with no data at all that is still
            // encrypted, and a stored one of 16 bytes, exactly one AES block.
            const std::string contents[] = {plain[0].substr(0, 2000), "", "sixteen bytes!!!"};
            for (int i = 0; i < 3; ++i) {
                options->setCompressMethod(i == 2 ? ZT_COMPRESS_STORE : ZT_COMPRESS_DEFLATE, 6, 0);
                ZtStat st;
                st.setName(names[i]);
                st.setAttributes(0x81A40000u);
                st.setSize(contents[i].size());
                st.setModifyDate(ZtDate(static_cast<u64>(1700000000)));
                ZtPtr<ZtStream> memory = ztCreateMemoryStream(nullptr, 0x10000);
                if (!contents[i].empty())
                    memory->write(contents[i].data(), static_cast<u32>(contents[i].size()));
                // Rewinds before the sub-stream is laid over the data. The sub-stream ends after
                // the content's length, whereas the memory stream behind it was made with room for
                // 0x10000 bytes.
                memory->seek(0, ZT_SEEK_BEGIN, 0);
                ZtPtr<ZtStream> data =
                    ztCreateSubStream(memory.get(), static_cast<u32>(contents[i].size()));
                writer->addItem(context.get(), st, nullptr, data.get(), options.get());
            }
            writer->save(context.get());
            // The writer and the output stream are let go before the file is opened by name, so
            // that nothing is left in their buffers when it is read.
            writer.reset();
            out.reset();
            std::string bytes;
            if (FILE* f = std::fopen(path.c_str(), "rb")) {
                char buffer[4096];
                size_t n;
                while ((n = std::fread(buffer, 1, sizeof(buffer), f)) != 0) bytes.append(buffer, n);
                std::fclose(f);
            }
            std::remove(path.c_str());
            put("zip_reader_fuzz",
                "encrypted" + std::to_string(method) + (descriptors ? "-descriptors" : ""), bytes);
        }
    }
}

// Answers every request with the passphrase "fuzz".
class FuzzPassphrase final : public ZtObjectImpl<ZtPasswordListener> {
public:
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_PASSWORD_LISTENER ? static_cast<ZtPasswordListener*>(this) : nullptr;
    }
    // Gives the same answer however often and for whatever item it is asked, so it also serves
    // requests for the directory. The scripted listener in encryptedZipSeeds instead holds one
    // step for each of its three entries. The certificate store is left untouched.
    u32 onNeedPassword(ZtArchiveRootFolder*, const ZtStat&, u32, u32, u32, ZtBuffer& passphrase,
                       ZtPtr<ZtCertificateStore>*) override {
        passphrase.assign("fuzz", 4);
        return 0;
    }
};

// Returns the file's bytes, or an empty string if it cannot be opened, so the caller cannot tell a
// missing file from an empty one.
std::string fileBytes(const std::string& path) {
    std::string bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), f)) != 0) bytes.append(buffer, n);
        std::fclose(f);
    }
    return bytes;
}

// Strongly encrypted archives written by our ZIP writer under "fuzz" (the passphrase the reader
// and update targets' password cache holds), so that the reader gets past the decryption header's
// method record: AES-256 and 3DES-168 entries under a plain directory, and AES-128 entries under
// an encrypted and compressed directory. (The MAC form is left out: its key derivation would cost
// each run thousands of hash rounds.) The update target takes them too.
void strongZipSeeds(const std::vector<std::string>& plain) {
    ZtPtr<Session> session = Session::create(nullptr, L"");
    const std::string path = root + "/strong.tmp";
    const ZtString wide(path.c_str(), ZT_ALL, 0);
    // The numbers are the CryptoAPI ids of AES-256, 3DES and AES-128, and the bits must fit them.
    // The last member moves the encryption settings from the entries to the central directory.
    const struct {
        const char* name;
        u32 algorithm;
        u32 bits;
        bool directory;
    } kinds[] = {{"strong-aes256", 0x6610, 256, false},
                 {"strong-3des", 0x6603, 168, false},
                 {"strong-directory", 0x660E, 128, true}};
    for (const auto& kind : kinds) {
        ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
        ZtPtr<FuzzPassphrase> passwords(ztNew<FuzzPassphrase>());
        context->setPasswordListener(passwords.get());
        ZtPtr<ArchiveOptions> archiveOptions = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
        archiveOptions->setTempPath(wide.c_str());
        ZtPtr<ItemOptions> options = ItemOptions::create(ZT_ARCHIVE_ZIP);
        options->setPathStorage(1);
        // Encryption is set in one place or the other. The directory settings belong to the
        // archive options, through their extra interface, and the entry settings to the item
        // options; both are filled before the writer is initialized and the entries are added.
        if (kind.directory) {
            auto* cd =
                ztGetInterface<ZtArchiveOptionsCD>(archiveOptions.get(), ZT_IID_ARCHIVE_OPTIONS_CD);
            cd->setEncryptMethod(static_cast<ZT_ENCRYPT_METHOD>(kind.algorithm), kind.bits, 1);
            cd->setCompressMethodID(ZT_COMPRESS_DEFLATE, 6, 0);
        } else {
            options->setEncryptMethod(static_cast<ZT_ENCRYPT_METHOD>(kind.algorithm), kind.bits, 1);
        }
        ZtPtr<ZtStream> out = FileStream::create(wide.c_str(), ZT_ACCESS_READ_WRITE, 0,
                                                 ZT_CREATE_ALWAYS, nullptr, nullptr, 0);
        ZtPtr<ZipCreateArchive> writer = ZipCreateArchive::create();
        writer->initialize(session.get(), context.get(), out.get(), archiveOptions.get(), 0);
        const wchar_t* names[] = {L"text", L"stored", L"empty"};
        // The first entry has 1268 bytes, 268 of plain text and 1000 of the mixed sample, and is
        // the only one deflated; the 16-byte and the empty entry are stored.
        const std::string contents[] = {plain[0] + plain[2].substr(0, 1000), "sixteen bytes!!!",
                                        ""};
        for (int i = 0; i < 3; ++i) {
            options->setCompressMethod(i == 0 ? ZT_COMPRESS_DEFLATE : ZT_COMPRESS_STORE, 6, 0);
            ZtStat st;
            st.setName(names[i]);
            st.setAttributes(0x81A40000u);
            st.setSize(contents[i].size());
            st.setModifyDate(ZtDate(static_cast<u64>(1700000000)));
            ZtPtr<ZtStream> memory = ztCreateMemoryStream(nullptr, 0x10000);
            if (!contents[i].empty())
                memory->write(contents[i].data(), static_cast<u32>(contents[i].size()));
            memory->seek(0, ZT_SEEK_BEGIN, 0);
            ZtPtr<ZtStream> data =
                ztCreateSubStream(memory.get(), static_cast<u32>(contents[i].size()));
            writer->addItem(context.get(), st, nullptr, data.get(), options.get());
        }
        writer->save(context.get());
        // As in encryptedZipSeeds, the writer and then the stream go first, the file is read back
        // after that, and it is removed before the next kind reuses the path.
        writer.reset();
        out.reset();
        const std::string bytes = fileBytes(path);
        std::remove(path.c_str());
        put("zip_reader_fuzz", kind.name, bytes);
        put("zip_update_fuzz", kind.name, bytes);
    }
}

// The self-extractor options block as our writer saves it (scrambled, behind some program
// bytes), and the same block's plain content, which the target frames and scrambles itself.
void sfxSeeds() {
    // Fills most text settings, with | between the parts of the lists, so that the saved block has
    // content in many of its fields.
    ZtPtr<ZipSfxOptions> options = ZipSfxOptions::create();
    options->setDestination(L"/tmp/unpacked");
    options->setProgramGroups(L"Group|Item one|Item two");
    options->setRegisterExtensions(L".abc|Abc file|.xyz|Xyz file");
    options->setTitle(L"Self-extractor seed");
    options->setRunAfter(L"readme.txt");
    options->setUIType(L"gui");
    options->setFlags(0x0203);
    ZtPtr<ZtStream> out = ztCreateMemoryStream(nullptr, 0x10000);
    // Exactly 16 bytes stand before the block, and the offsets below depend on it: the next
    // multiple of 12 is 24. A longer text here would move the block and make both the cut and the
    // scramble position wrong.
    out->write("MZ program bytes", 16);
    options->save(out.get());
    std::string bytes(static_cast<u32>(out->tell()), '\0');
    out->seek(0, ZT_SEEK_BEGIN, 0);
    ztStreamReadFully(out.get(), bytes.data(), static_cast<u32>(bytes.size()));
    put("zip_sfx_options_fuzz", "saved", bytes);
    // The block starts at the next multiple of 12 behind the program bytes.
    std::string block = bytes.substr(24);
    // Running scramble over saved bytes brings back the plain ones. The block's first 8 bytes are
    // not scrambled, so it starts behind them and is told position 24 + 8 = 32, where those bytes
    // stood in the stream.
    ZipSfxOptions::scramble(reinterpret_cast<u8*>(block.data()) + 8,
                            static_cast<u32>(block.size() - 8), 24 + 8);
    put("zip_sfx_options_fuzz", "plain", block.substr(ZipSfxOptions::kHeaderSize));
}

// Record-oriented text (each record led by its 4-byte little-endian length) for the record-length
// stream, led by the target's two control bytes.
void recordLengthSeeds(const std::vector<std::string>& plain) {
    std::string records;
    for (const std::string& line :
         {std::string("first record"), std::string(), plain[0], std::string("last")}) {
        u8 length[4];
        // The length counts the text without its own 4 bytes: "first record" gets 0C 00 00 00 and
        // the 268-byte sample 0C 01 00 00. The empty string makes a record of four zero bytes.
        ztPutLE32(length, static_cast<u32>(line.size()));
        records.append(reinterpret_cast<char*>(length), 4);
        records += line;
    }
    put("zip_record_len_fuzz", "crlf", ctl({1, 7}) + records);
    put("zip_record_len_fuzz", "ebcdic-short-writes", ctl({0x87, 0x45}) + records);
    // Without its last two bytes the final record announces 4 characters and holds just "la", so
    // the stream ends inside a record.
    put("zip_record_len_fuzz", "cut", ctl({3, 1}) + records.substr(0, records.size() - 2));
}

// A signed directory as the signature target assembles it: the signer field 0x0016 (the record
// our CAVMethod saves, without its signature) in the central header's block, and behind the entry
// the central signature record with an evidence block. The evidence record is our own DER frame
// (version, SHA-256, an empty chain): it takes the reader into the evidence check; scripts/fuzz
// adds one around an openssl time-stamp token when it can.
void signatureEvidenceSeeds() {
    CertificateID id;
    const std::string issuer = "\x30\x0f\x31\x0d\x30\x0b\x06\x03\x55\x04\x03\x0c\x04Seed";
    id.setIssuer(issuer.data(), static_cast<u32>(issuer.size()));
    id.setSerial("\x01\x02", 2);
    CAVMethod field;
    field.setHashAlgorithm(0x800C);
    field.getCertificateID() = id;
    // The copy is taken before the signature is filled in, so the field saved for the extra block
    // has no signature while the record behind the entry has one, with everything else equal.
    CAVMethod signature = field;
    signature.getSignature().assign(std::string(256, '\x5A').data(), 256);
    const std::string fieldBytes = saved(&field);
    const std::string recordBytes = saved(&signature);
    auto le16 = [](u32 v) { return ctl({static_cast<int>(v & 0xFF), static_cast<int>(v >> 8)}); };
    // Low half first, and le16 puts the low byte first: 0x12345678 becomes 78 56 34 12.
    auto le32 = [&](u32 v) { return le16(v & 0xFFFF) + le16(v >> 16); };
    // An extra field is its id, the length of its data and the data, so the 4 bytes of this head
    // are not counted in the length.
    const std::string extra = le16(0x0016) + le16(static_cast<u32>(fieldBytes.size())) + fieldBytes;
    // The algorithm identifier of SHA-256 with a NULL parameter. The length 15 is given because
    // the last byte is zero, which would otherwise be lost.
    const std::string sha256("\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00", 15);
    const std::string chain = std::string("\x30\x04\x30\x02\x30\x00", 6);
    const std::string content = std::string("\x02\x01\x01", 3) + sha256 + chain;
    // A DER length of one byte holds up to 127. The content is 3 + 15 + 6 = 24 bytes, so the frame
    // begins 30 18; a longer chain would need the long form.
    const std::string evidence = "\x30" + ctl({static_cast<int>(content.size())}) + content;
    // The two records differ in their length fields: 16 bits for the signature record, 32 for the
    // evidence. The evidence length also covers the 2-byte number in front of the DER data, so 26
    // bytes of DER give 28.
    const std::string between = le32(ZipDS::kRecordSignature) +
                                le16(static_cast<u32>(recordBytes.size())) + recordBytes +
                                le32(ZipDS::kEvidenceSignature) +
                                le32(static_cast<u32>(evidence.size() + 2)) + le16(1) + evidence;
    put("zip_signature_fuzz", "evidence", le16(static_cast<u32>(extra.size())) + extra + between);
}

// A self-signed certificate (RSA 1024, quick to make) with its key.
struct SeedCertificate {
    // The struct owns both pointers and frees them at its end. It can still be copied by the
    // language's rules, but a copy would free them twice, so it is passed by reference.
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    ~SeedCertificate() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    std::string der() const {
        // With a null pointer i2d_X509 allocates the buffer itself, and OPENSSL_free has to
        // release it. A failed encoding returns a negative length and ends as an empty string.
        unsigned char* out = nullptr;
        const int n = i2d_X509(cert, &out);
        std::string bytes(reinterpret_cast<char*>(out), n > 0 ? n : 0);
        OPENSSL_free(out);
        return bytes;
    }
    std::string pem() const {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, cert);
        char* text = nullptr;
        // The text pointer leads into the BIO's own memory, so the bytes are copied out before the
        // BIO is freed.
        const long n = BIO_get_mem_data(bio, &text);
        std::string bytes(text, n);
        BIO_free(bio);
        return bytes;
    }
};

void makeCertificate(SeedCertificate& seed, const char* cn, long serial) {
    seed.key = EVP_RSA_gen(1024);
    seed.cert = X509_new();
    // The value 2 means X.509 version 3, as the encoding counts from zero.
    X509_set_version(seed.cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(seed.cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(seed.cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(seed.cert), 86400L * 30);
    X509_NAME* name = X509_get_subject_name(seed.cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(seed.cert, name);
    X509_set_pubkey(seed.cert, seed.key);
    // Signing comes last because the signature covers the version, serial, dates, names and key
    // set above; a later change to one of them would break it. Subject and issuer are the same
    // name, which makes the certificate self-signed.
    X509_sign(seed.cert, seed.key, EVP_sha256());
}

// Store files (with and without an OpenPGP payload of the test key stand-in), certificate files
// of every form the factory reads (PKCS#12 under the passphrase the fuzz target's listener gives),
// and signer-list records.
void certificateStoreSeeds(ZtSession* session) {
    SeedCertificate a, b;
    makeCertificate(a, "Seed A", 0x1234);
    makeCertificate(b, "Seed B", 0x8765);
    auto saved = [](ZtCertificateStore* store) {
        std::string bytes(store->sizeMax(0), '\0');
        store->save(bytes.data(), static_cast<u32>(bytes.size()), 0);
        return bytes;
    };
    // One store is saved at three stages, empty, with two certificates and with two keys added, so
    // the order of the add and save calls decides what each seed holds. The middle stage is kept,
    // as create_certificate_fuzz gets it too.
    ZtPtr<CertStoreCollection> store = CertStoreCollection::create(session, 32);
    put("cert_store_file_fuzz", "empty", saved(store.get()));
    store->add(X509CertApple::create(a.cert).get(), 6, nullptr);
    store->add(X509CertApple::create(b.cert).get(), 6, nullptr);
    const std::string twoCertificates = saved(store.get());
    put("cert_store_file_fuzz", "two", twoCertificates);
    store->add(cvtest::FakePgpKey::make("key one", 90).get(), 6, nullptr);
    store->add(cvtest::FakePgpKey::make("key two", 40).get(), 6, nullptr);
    put("cert_store_file_fuzz", "keys", saved(store.get()));

    BIO* bio = BIO_new(BIO_s_mem());
    STACK_OF(X509)* chain = sk_X509_new_null();
    // The stack holds the bare pointer without taking a reference, and sk_X509_free releases the
    // stack but not its members, so the certificate stays with its owner b.
    sk_X509_push(chain, b.cert);
    PKCS12* p12 = PKCS12_create("fuzz", "seed", a.key, a.cert, chain, 0, 0, 0, 0, 0);
    unsigned char* p12der = nullptr;
    // If no PKCS#12 could be made the length is 0, the string stays empty and the p12 seeds are
    // left out below, while the other forms are still written.
    const int p12length = p12 ? i2d_PKCS12(p12, &p12der) : 0;
    const std::string pkcs12(reinterpret_cast<char*>(p12der), p12length > 0 ? p12length : 0);
    OPENSSL_free(p12der);
    PKCS12_free(p12);
    sk_X509_free(chain);
    BIO_free(bio);
    // Each form is stored under the control bytes 0, 1 and 2: one DER certificate, two behind each
    // other, two in PEM, a whole store and the PKCS#12 file. The byte is put in a string by count,
    // since '\0' in a literal would be lost.
    for (char control : {'\0', '\1', '\2'}) {
        const std::string c(1, control);
        const std::string tag = std::to_string(int(control));
        put("create_certificate_fuzz", "der" + tag, c + a.der());
        put("create_certificate_fuzz", "ders" + tag, c + a.der() + b.der());
        put("create_certificate_fuzz", "pem" + tag, c + a.pem() + b.pem());
        put("create_certificate_fuzz", "store" + tag, c + twoCertificates);
        if (!pkcs12.empty()) put("create_certificate_fuzz", "p12-" + tag, c + pkcs12);
    }

    SignatureList list;
    // The signers use different hash ids, SHA-1 and SHA-256 in CryptoAPI numbers. The seed below
    // of two zero bytes stands for a list without signers.
    list.addSignature(X509CertApple::create(a.cert).get(), 0x8004, nullptr, 0);
    list.addSignature(X509CertApple::create(b.cert).get(), 0x800C, nullptr, 0);
    std::string record(list.sizeMax(0), '\0');
    list.save(record.data(), static_cast<u32>(record.size()), 0);
    put("signature_list_record_fuzz", "two", record);
    put("signature_list_record_fuzz", "none", std::string(2, '\0'));
}

}  // namespace

// Option records as our records write them, with most of their rules in use, one document each.
void optionSeeds() {
    // One document collects a child element for each kind of option record. The filter made first
    // is reused in the compress, create and extract profiles, so its rules appear nested in them
    // as well as alone.
    ZtPtr<ZtXMLElement> document = ztCreateXMLDocument(nullptr);
    ZtPtr<ZtXMLElement> common = document->addElement("common", false);
    ZtPtr<ZtItemFilter> filter = ztCreateItemFilter();
    filter->setName(L"{1500-store}");
    filter->setFilterFlags(0);
    // The literal holds two patterns parted by a zero character; the zero written at its end and
    // the one the compiler adds make the double zero that closes such a list. The second pattern
    // contains a semicolon, so it must be kept apart from a separator.
    filter->setIncludePattern(L"*.txt\0a;b\0");
    filter->addExcludePattern(L"~*");
    filter->setIncludeFileTypes(0x90);
    filter->setMinSize(10);
    filter->setMaxSize(1 << 20);
    filter->setMinDate(ZtDate(2020, 1, 2, 3, 4, 5), ZT_DATE_MODIFY);
    filter->setOlderDate(ZtDateSpan(86400), ZT_DATE_CREATE);
    filter->setNewerDate(ZtDateSpan(60), ZT_DATE_ACCESS);
    ItemFilterData::create(filter.get())->saveXML(common->addElement("filter", false).get(), 1);
    ZtPtr<ZtCompressProfile> profile = ztCreateCompressProfile();
    profile->setName(L"{1522-speed}");
    ZtPtr<ZtCompressFilter> exception = ztCreateCompressFilter(filter.get());
    exception->setCompressMethod(ZT_COMPRESS_PPMD, 8, 0x100);
    profile->addFilter(exception.get());
    CompressProfileData::create(profile.get())
        ->saveXML(common->addElement("compress_profile", false).get(), 1);
    ZtPtr<SfxOptionData> sfx = SfxOptionData::create(0x4000001, ZT_OPTION_TYPE_GUI);
    sfx->setTitle(L"Title");
    sfx->setDestination(L"/tmp");
    sfx->saveXML(common->addElement("sfx_option", false).get(), 0);
    CreateProfileData create(ZT_OPTION_TYPE_GUI);
    create.setMode(4);
    create.setOpenWrite(1);
    create.setSegmentSize(1457664);
    create.setSelectFilter(filter.get());
    create.saveXML(common->addElement("create_profile", false).get(), 1);
    ExtractProfileData extract(ZT_OPTION_TYPE_CLI);
    extract.setEOL(7);
    extract.setSelectFilter(filter.get());
    extract.saveXML(common->addElement("extract_profile", false).get(), 1);
    DirectoryHosts hosts{L"ldap.global.test", L"ldap.old.test", L"ldap.authority.test", L"o=G"};
    ZtPtr<CertConfigData> config = CertConfigData::create(ZT_OPTION_TYPE_GUI, 0, 0x20, hosts);
    ZtPtr<ZtCertStoreData> corporate = config->createStore(L"Corporate", ZT_CERT_STORE_ENTRY_LDAP);
    ztGetInterface<ZtLdapConnectData>(corporate.get(), ZT_IID_LDAP_CONNECT_DATA)
        ->setServer(L"ldap.old.test");
    config->addStore(corporate.get(), 0);
    config->saveXML(common->addElement("cert_config", false).get(), 0);
    std::string standalone(config->sizeMax(0), '\0');
    config->save(standalone.data(), static_cast<u32>(standalone.size()), 0);
    // Drops the last byte, the terminator that the size counts, so the seed ends with the text
    // itself.
    standalone.pop_back();
    put("option_records_fuzz", "cert_config", standalone);
    ZtPtr<ZtXMLElement> id = common->addElement("cert_id", false);
    ZtBuffer issuer, serial, password;
    // A DER name whose common name is empty (0C 00). It ends in a zero byte, so the length 13 is
    // given; the same holds for the two bytes of the serial number.
    issuer.assign("\x30\x0b\x31\x09\x30\x07\x06\x03\x55\x04\x03\x0c\x00", 13);
    serial.assign("\x80\x00", 2);
    ztSaveCertificateID(id.get(), issuer, serial);
    // The password has a letter outside ASCII and a character beyond 16 bits, so decoding it back
    // has to deal with UTF-8 sequences of several lengths or with surrogate pairs.
    ztScrambleString(password, L"p\u00e4ss \U0001F600");
    id->addAttribute("password", reinterpret_cast<const char*>(password.bytes()), 0);
    for (bool formatted : {false, true}) {
        // The size is asked with a null buffer and the same formatting flag as the real save,
        // since indentation changes the length.
        u32 size = document->save(nullptr, 0, formatted);
        std::string text(size, '\0');
        document->save(text.data(), size, formatted);
        if (!text.empty()) text.pop_back();
        put("option_records_fuzz", formatted ? "common-formatted" : "common", text);
    }
}

// Whole `common` elements for common_options_fuzz: a fresh desktop set, and one with every
// profile changed, certificate ids, a time-stamp URL, FIPS mode and an older file's passphrase.
void commonOptionSeeds(ZtSession* session) {
    auto save = [](CommonOptionData* set, const std::string& name, bool passphrase) {
        ZtPtr<ZtXMLElement> document = ztCreateXMLDocument(nullptr);
        ZtPtr<ZtXMLElement> orbik = document->addElement("orbik", false);
        orbik->addAttribute("version", "7.0", 0);
        ZtPtr<ZtXMLElement> common = orbik->addElement("common", false);
        set->saveXML(common.get(), 1, nullptr);
        // These attributes are added to the saved tree and not to the option set, to give the form
        // an older file has. That needs the encrypt_profile element to be there, so it comes after
        // saveXML and before the document is turned into text.
        if (passphrase) {
            ZtPtr<ZtXMLElement> encrypt =
                common->findElement("encrypt_profile_list/encrypt_profile");
            encrypt->addAttribute("passphrase", "cWZwZXE=", 0);
            encrypt->addAttribute("key_passphrase", "", 0);
            ZtPtr<ZtXMLElement> id = encrypt->addElement("cert_id", false);
            ZtBuffer issuer, serial;
            issuer.assign("\x30\x0b\x31\x09\x30\x07\x06\x03\x55\x04\x03\x0c\x00", 13);
            serial.assign("\x80\x00", 2);
            ztSaveCertificateID(id.get(), issuer, serial);
        }
        const u32 size = document->save(nullptr, 0, 1);
        std::string text(size, '\0');
        document->save(text.data(), size, 1);
        if (!text.empty()) text.pop_back();
        // The target takes the option type and product from the last byte.
        put("common_options_fuzz", name, text);
        // The same document with just another last byte, so the target reads it under a different
        // option type and product.
        put("common_options_fuzz", name + "-nl", text + "\n");
    };
    ZtPtr<CommonOptionData> set =
        CommonOptionData::create(ZT_OPTION_TYPE_GUI, session, nullptr, 0, 0);
    save(set.get(), "default", false);
    set = CommonOptionData::create(ZT_OPTION_TYPE_GUI, session, nullptr, 0x02000000, 0x866);
    // The method id and key length go together: 0x660E with 128 bits is the AES-128 pair that
    // strongZipSeeds uses too. The signing hash 0x800D is SHA-384 in the same numbering.
    set->setInt32(ZT_OPT_ENCRYPT_METHOD, 0x660E);
    set->setInt32(ZT_OPT_ENCRYPT_KEY_LENGTH, 128);
    set->setInt32(ZT_OPT_MIN_PASSWORD_UPPER, 2);
    set->setInt32(ZT_OPT_SIGN_METHODS, 0xE);
    set->setInt32(ZT_OPT_SIGN_HASH, 0x800D);
    set->setString(ZT_OPT_TIMESTAMP_URL, L"https://tsa.example/ts");
    set->setString(ZT_OPT_ENCRYPT_PERSONAL_SUBJECT, L"Entwicklung");
    set->setStatus(ZT_OPT_ENCRYPT, ZT_OPTION_ON, 0);
    set->setInt32(ZT_OPT_ENCRYPT_CENTRAL, 1);
    set->setInt32(ZT_OPT_EXTRACT_LOWER_CASE, 2);
    set->setInt64(ZT_OPT_SEGMENT_SIZE, 1457664);
    set->setString(ZT_OPT_GROUP_FILE, L"groups.grp");
    set->setInt32(ZT_OPT_FIPS_MODE, 1);
    save(set.get(), "changed", true);
}

// Desktop option documents for gui_options_fuzz: a fresh set, and one with changed switches,
// folders, mail, view and scanner settings behind an XML declaration.
void guiOptionSeeds(ZtSession* session) {
    auto save = [](GUIOptionData* set, const std::string& name) {
        ZtPersistMemory& memory = *set;
        // The set is saved through its ZtPersistMemory side. Both calls get the same flag, as the
        // buffer has to be sized for the form that is written.
        const u32 size = memory.sizeMax(0x01);
        std::string text(size, '\0');
        memory.save(text.data(), size, 0x01);
        if (!text.empty()) text.pop_back();
        // The target takes the product from the last byte.
        put("gui_options_fuzz", name, text);
        put("gui_options_fuzz", name + "-office", text + "\x01");
    };
    ZtPtr<GUIOptionData> set = GUIOptionData::create(session, 0, 0);
    save(set.get(), "default");
    set->setInt32(ZT_OPT_GUI_BIT9, 1);
    set->setInt32(ZT_OPT_GUI_NOT_BIT2, 0);
    set->setInt32(ZT_OPT_FILE_WIPE, 3);
    set->setInt32(ZT_OPT_TEMP_DELETE, 2);
    set->setInt32(ZT_OPT_OFFICE_FLAGS, 0x20);
    set->setInt32(ZT_OPT_ATTACH_NOT_BIT9, 0);
    set->setInt64(ZT_OPT_ATTACH_MIN_SIZE, 1 << 20);
    // Leading, doubled and trailing separators give empty parts between the two real patterns,
    // which the splitting code has to cope with.
    set->setString(ZT_OPT_ATTACH_SKIP_PATTERN, L";*.zip;;*.7z;");
    set->setString(ZT_OPT_ATTACH_SKIP_DOMAINS, L"example.org;example.net");
    // The list mixes in a negative number, so that the reader's handling of signs and ranges is
    // reached.
    set->setString(ZT_OPT_CERT_EXPIRE_WARNING, L"3,-5,17");
    set->setString(ZT_OPT_SCANNER_PROGRAM, L"/usr/bin/scan");
    set->setString(ZT_OPT_SCANNER_ARGUMENTS, L"--quiet");
    set->setStatus(ZT_OPT_SCANNER_PROGRAM, ZT_OPTION_ON, 0);
    set->setPath(ZT_PATH_SAVE_SECURE, L"/home/user/secure");
    set->setPathMode(ZT_PATH_ADD, 1);
    ZtViewOptionData::ColumnInfo columns[] = {{1, 3, 120}, {0, 7, 0}};
    set->getView()->setColumns(2, columns);
    save(set.get(), "changed");
}

// Command-line option documents for cli_options_fuzz: a fresh set, and one with lists, warnings,
// connection settings (an older file's scrambled password added) and log settings.
void cliOptionSeeds(ZtSession* session) {
    auto save = [](CLIOptionData* set, const std::string& name) {
        ZtPersistMemory& memory = *set;
        const u32 size = memory.sizeMax(0x01);
        std::string text(size, '\0');
        memory.save(text.data(), size, 0x01);
        if (!text.empty()) text.pop_back();
        put("cli_options_fuzz", name, text);
    };
    ZtPtr<CLIOptionData> set = CLIOptionData::create(session, 0, 0);
    save(set.get(), "default");
    set->setInt32(ZT_OPT_CLI_BIT2, 1);
    set->setInt32(ZT_OPT_SORT, 0xB001);
    set->addStringItem(ZT_OPT_RECIPIENT_LIST, L"alice@example.org");
    set->addStringItem(ZT_OPT_SPONSOR_ADD, L"Sponsor");
    set->addStringItem(ZT_OPT_SPONSOR_EXTRACT_LIST, L"Extract");
    // The same kind of number list as in the desktop options, with one negative entry.
    set->setWarningText(0, L"3,-5,17");
    set->setString(ZT_OPT_FTP_SERVER, L"ftp.example.org");
    set->setString(ZT_OPT_FTP_USER, L"uploader");
    set->addStringItem(ZT_OPT_MAIL_TO, L"to@example.org");
    set->addStringItem(ZT_OPT_MAIL_BCC, L"bcc@example.org");
    set->setString(ZT_OPT_MAIL_SUBJECT, L"Results");
    set->setString(ZT_OPT_LOG_FILE, L"/var/log/cv.log");
    set->setChar(0, L'#');
    save(set.get(), "changed");
    ZtPersistMemory& memory = *set;
    const u32 size = memory.sizeMax(0x01);
    std::string text(size, '\0');
    memory.save(text.data(), size, 0x01);
    text.pop_back();
    // The password attribute is put in by hand behind "<ftp_connect ", which is 13 characters
    // long, so it becomes the first attribute; its own closing space parts it from the next. If
    // the element is not found the text is stored as it is.
    const size_t at = text.find("<ftp_connect ");
    if (at != std::string::npos) {
        ZtBuffer scrambled;
        ztScrambleString(scrambled, L"old-secret");
        text.insert(at + 13, std::string("password=\"") +
                                 static_cast<const char*>(scrambled.getData()) + "\" ");
    }
    put("cli_options_fuzz", "password", text);
}

// OpenPGP: key packets of the targets' fixed keys, S2K specifiers of each type, session-key
// packets our writer code makes for those keys and the passphrase "fuzz", and signatures by them.
void pgpSeeds() {
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ZtArchiveContext> ctx = ztCreateArchiveContext(session.get());
    // Two zero bytes need the explicit length, as the literal alone would make an empty string.
    const std::string noPassphrase("\0\0", 2);
    const std::string* bodies[] = {&pgpfuzz::rsaSecretBody(), &pgpfuzz::elgamalSecretBody(),
                                   &pgpfuzz::dsaSecretBody()};
    const char* names[] = {"rsa", "elgamal", "dsa"};
    for (int i = 0; i < 3; ++i) {
        put("pgp_key_packet_fuzz", std::string(names[i]) + "-secret", noPassphrase + *bodies[i]);
        ZtPtr<PGPCert> cert = pgpfuzz::certOf(session.get(), *bodies[i]);
        // In a secret-key body the public fields come first, so the public seed is simply its
        // beginning, cut at the length the parsed packet reports.
        const u32 publicLength = cert->keyPackets()[0]->getPublicKeyBodyLength();
        put("pgp_key_packet_fuzz", std::string(names[i]) + "-public",
            std::string("\x01\x00", 2) + bodies[i]->substr(0, publicLength));
    }
    const std::string salt = "\x11\x22\x33\x44\x55\x66\x77\x88";
    // Behind two control bytes stands the specifier: type 0, 1 or 3 and the hash id, then for
    // types 1 and 3 the 8-byte salt. The iterated one ends in a coded count: 0x60 means 16 << 12,
    // 65536 bytes to hash.
    put("pgp_s2k_fuzz", "simple", std::string("\x0F\x00\x00\x02", 4));
    put("pgp_s2k_fuzz", "salted", std::string("\x1F\x00\x01\x08", 4) + salt);
    put("pgp_s2k_fuzz", "iterated", std::string("\x1F\x00\x03\x02", 4) + salt + "\x60");
    put("pgp_s2k_fuzz", "legacy", std::string("\x17\x01\x02", 3));
    // Begins after its two control bytes as the protection part of a secret key does: usage 0xFE,
    // the cipher id 7, then specifier type 3 with hash id 10. The count byte 0x10 stands for 16 <<
    // 7, 2048 bytes.
    put("pgp_s2k_fuzz", "secret-key", std::string("\x0F\x01\xFE\x07\x03\x0A", 6) + salt + "\x10");

    ZtPtr<ZtCryptoKey> key = PGPSessionKeys::createKey(ctx.get(), 0x6610);
    ZtBuffer passphrase;
    passphrase.assign("fuzz", 4);
    ZtBuffer packet;
    PGPSessionKeys::buildSymKeyPacket(ctx.get(), passphrase, key.get(), packet);
    // The target takes a packet's body, so the header is left out: 2 bytes here, 3 for the
    // public-key packets in the loop below. The byte put in front says which of the two kinds it
    // is.
    put("pgp_session_key_fuzz", "symmetric",
        "\x01" +
            std::string(reinterpret_cast<const char*>(packet.bytes()) + 2, packet.getLength() - 2));
    // Version 4, cipher id 9, specifier type 0 and hash id 2, with no encrypted key behind them.
    // In OpenPGP the key derived from the passphrase is then the session key itself.
    put("pgp_session_key_fuzz", "symmetric-simple", std::string("\x01\x04\x09\x00\x02", 5));
    // Stops before the third key, as DSA can sign but cannot encrypt a session key.
    for (int i = 0; i < 2; ++i) {
        ZtPtr<PGPCert> cert = pgpfuzz::certOf(session.get(), *bodies[i]);
        cert->exportKey(session.get(), key.get(), packet, PGPKeyMaterial::kOpenPgp);
        put("pgp_session_key_fuzz", names[i],
            std::string(1, '\0') + std::string(reinterpret_cast<const char*>(packet.bytes()) + 3,
                                               packet.getLength() - 3));
    }
    // RSA and DSA certificates sign the same short text; the numbers 1 and 17 below are their
    // OpenPGP algorithm ids and must fit the certificate passed with them.
    ZtPtr<PGPCert> rsa = pgpfuzz::certOf(session.get(), pgpfuzz::rsaSecretBody());
    ZtPtr<PGPCert> dsa = pgpfuzz::certOf(session.get(), pgpfuzz::dsaSecretBody());
    put("pgp_signature_fuzz", "rsa",
        "\x00" + pgpfuzz::signatureBody(session.get(), rsa.get(), 1, "fuzz data"));
    put("pgp_signature_fuzz", "dsa",
        "\x01" + pgpfuzz::signatureBody(session.get(), dsa.get(), 17, "fuzz data"));
    put("pgp_signature_fuzz", "self",
        "\x02" + pgpfuzz::signatureBody(session.get(), rsa.get(), 1, "fuzz data"));
}

// Archives our tar writer makes in each form (a folder, a file, a link, a long name, a long
// link target), and GZip files of one and of two members.
std::string readBack(const std::string& path) {
    std::string bytes;
    // A file that cannot be opened gives an empty string and no error.
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
        std::fclose(f);
    }
    return bytes;
}

// A new-format OpenPGP packet with a final length.
std::string pgpPacket(u8 tag, const std::string& body) {
    std::string out(1, static_cast<char>(0xC0 | tag));
    const size_t n = body.size();
    if (n < 192) {
        out += static_cast<char>(n);
    } else if (n < 8384) {
        // Two-byte lengths run from 192 to 8383. For 1000, 1000 - 192 = 808 = 0x328, so the bytes
        // are 0xC3 and 0x28.
        out += static_cast<char>(((n - 192) >> 8) + 192);
        out += static_cast<char>((n - 192) & 0xFF);
    } else {
        // Longer bodies get 0xFF and a 4-byte length, highest byte first: 10000 becomes FF 00 00
        // 27 10.
        out += '\xFF';
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(n >> shift);
    }
    return out + body;
}

// Messages whose literal data is a Tar archive (named t.tar), bare and in a stored compressed
// packet, for the message target's selectors: seekable, one pass, and each with own names kept.
void pgpTarSeeds(const std::string& tar) {
    // The literal packet's head has 11 bytes: the binary mark b, the name's length 5, the name and
    // a 4-byte date of 1. The length is given because of the zeros in the date.
    const std::string literal = pgpPacket(11, std::string("b\x05t.tar\0\0\0\1", 11) + tar);
    // A compressed packet of algorithm 0, no compression: its body is that one byte and then the
    // whole literal packet, so the Tar data lies one level deeper.
    const std::string stored = pgpPacket(8, std::string(1, '\0') + literal);
    // Bit 0 asks for one pass instead of a seekable source and bit 3 for own names kept; the four
    // values are their combinations.
    for (u8 selector : {0, 1, 8, 9}) {
        const std::string s(1, static_cast<char>(selector));
        put("pgp_message_fuzz", "tar" + std::to_string(selector), s + literal);
        put("pgp_message_fuzz", "stored-tar" + std::to_string(selector), s + stored);
        // The name ends in .tar but the content is no Tar archive, so the reader must not rely on
        // the name alone.
        put("pgp_message_fuzz", "not-tar" + std::to_string(selector),
            s + pgpPacket(11, std::string("b\x05n.tar\0\0\0\1", 11) + "not a tar at all"));
    }
}

void tarGzipSeeds(ZtSession* session) {
    const std::string scratch = root + "/.scratch";
    ::mkdir(scratch.c_str(), 0755);
    std::string tarBytes;
    // Writes the same small tree in three forms, each over the same scratch file. The bytes of the
    // last form, 7, stay in tarBytes for the GZip part below.
    for (u32 form : {5u, 6u, 7u}) {
        const std::string path = scratch + "/seed.tar";
        ZtPtr<ZtStream> out =
            FileStream::create(ZtString(path.c_str(), ZT_ALL, 0).c_str(), ZT_ACCESS_READ_WRITE, 0,
                               ZT_CREATE_ALWAYS, nullptr, nullptr, 0);
        ZtPtr<TarCreateArchive> tar = TarCreateArchive::create(form);
        tar->initialize(session, nullptr, out.get(), nullptr, 0);
        ZtPtr<ItemOptions> options = ItemOptions::create(ZT_ARCHIVE_TAR_PAX);
        options->setOptionFlags(ZT_IOPT_REAL_FOLDERS);
        ZtStat folder(L"dir", ZtStat::USE_NAME);
        folder.setFolder(true);
        tar->addFolder(nullptr, folder, nullptr, options.get());
        const std::string text = samples()[0];
        ZtStat file(L"dir/a.txt", ZtStat::USE_NAME | ZtStat::USE_SIZE);
        file.setSize(text.size());
        ZtPtr<ZtStream> data = VecStream::make(text);
        tar->addItem(nullptr, file, nullptr, data.get(), nullptr);
        ZtStat link(L"link", ZtStat::USE_NAME);
        // Mode 0120777, a symbolic link, goes into the upper half of the attributes, as in
        // zipSeeds.
        link.setAttributes(0120777u << 16);
        // A Tar header has 100 bytes for a link target, so 120 characters make forms 6 and 7 use
        // their extension; form 5 gets a short one. The temporary string lives until the call
        // returns, which is long enough for its pointer.
        link.setLinkName(form == 5 ? L"dir/a.txt" : std::wstring(120, L'l').c_str());
        tar->addItem(nullptr, link, nullptr, nullptr, nullptr);
        // A name of 130 characters is also too long for the header's name field, so form 5 does
        // without this entry.
        if (form != 5) {
            ZtStat longName(std::wstring(130, L'n').c_str(), ZtStat::USE_NAME);
            tar->addItem(nullptr, longName, nullptr, nullptr, nullptr);
        }
        tar->save(nullptr);
        // The output stream is still open here, so readBack depends on save having written
        // everything through to the file.
        put("tar_walk_fuzz", "form" + std::to_string(form) + ".tar", readBack(path));
        if (form == 5) pgpTarSeeds(readBack(path));
        tarBytes = readBack(path);
    }
    std::string members;
    // The last tar as a .tar.gz too: the GZip target also reads its member as a tar.
    const std::string sources[] = {samples()[0], samples()[2], tarBytes};
    for (size_t i = 0; i < std::size(sources); ++i) {
        const std::string& plain = sources[i];
        const std::string path = scratch + "/seed.gz";
        ZtPtr<ZtStream> out =
            FileStream::create(ZtString(path.c_str(), ZT_ALL, 0).c_str(), ZT_ACCESS_READ_WRITE, 0,
                               ZT_CREATE_ALWAYS, nullptr, nullptr, 0);
        ZtPtr<GZipCreateArchive> gz = GZipCreateArchive::create();
        gz->initialize(session, nullptr, out.get(), nullptr, 0);
        ZtStat file(L"seed.txt", ZtStat::USE_NAME);
        ZtPtr<ZtStream> data = VecStream::make(plain);
        gz->addItem(nullptr, file, nullptr, data.get(), nullptr);
        gz->save(nullptr);
        // The third source is the Tar archive. It gets a seed of its own and is kept out of
        // members, which joins just the two text files.
        if (i == 2) {
            put("gzip_reader_fuzz", "tar.gz", readBack(path));
            continue;
        }
        members += readBack(path);
        // The name carries the total size so far. It grows with each member, which keeps the names
        // apart.
        put("gzip_reader_fuzz", "member" + std::to_string(members.size()) + ".gz", readBack(path));
    }
    // GZip files put behind each other are one valid file of several members, so simple joining is
    // enough.
    put("gzip_reader_fuzz", "two-members.gz", members);
    // Both files have to go before the folder, since rmdir takes only an empty one.
    std::remove((scratch + "/seed.tar").c_str());
    std::remove((scratch + "/seed.gz").c_str());
    ::rmdir(scratch.c_str());
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 2;
    }
    // Must come before the first group, since put() and the scratch files build their paths from
    // it. mkdir makes just the last level, and its result is ignored so that an existing folder
    // can be filled again.
    root = argv[1];
    ::mkdir(root.c_str(), 0755);
    // This one session serves the groups that take a session; some others, such as decryptSeeds
    // and strongZipSeeds, make their own.
    ZtPtr<cvtest::FakeSession> session = cvtest::fakeSession();
    const std::vector<std::string> plain = samples();
    try {
        codecSeeds(plain);
        lzhSeeds(plain);
        textSeeds(plain);
        recordSeeds(session.get(), plain);
        certificateRecordSeeds();
        certificateStoreSeeds(session.get());
        fileSeeds();
        zipSeeds();
        decryptSeeds(plain);
        encryptedZipSeeds(session.get(), plain);
        strongZipSeeds(plain);
        sfxSeeds();
        recordLengthSeeds(plain);
        signatureEvidenceSeeds();
        optionSeeds();
        commonOptionSeeds(session.get());
        guiOptionSeeds(session.get());
        cliOptionSeeds(session.get());
        pgpSeeds();
        tarGzipSeeds(session.get());
    } catch (const ZtException& e) {
        // Reached for errors thrown by our own code; a seed that cannot be written ends the
        // process inside put() instead, with the same status 1.
        std::fprintf(stderr, "fuzz_seeds: failed with %u\n", e.code);
        return 1;
    }
    return 0;
}
