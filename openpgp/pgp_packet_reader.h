// PGPPacketReader: the OpenPGP reader's packet loop, one object per call of the reader's
// parsePGPStream. It walks the packets of a message in file order with one method per packet tag:
// session-key packets are kept for the decryptor (PGPMessageDecryptor), signatures go to the
// message's signature checks, key packets to the key ring (PGPKeyRing), compressed and encrypted
// packets are descended into, the literal packet names the item and its data is handed out (or
// read through, with a Tar inside, while the directory is listed), and the modification-detection
// packet closes the integrity check. What must outlive one call (the levels descended into, the
// session key, the pending checks) lives in the PGPMessageState on the archive context, so that
// the loop resumes after the caller read the literal data.
//
// Hostile input: containers nest at most PGPExtractArchive::kMaxDepth deep (the literal data one
// level below), packet bodies read into memory are capped, and a container lists at most 4096
// inner packets.
#pragma once

#include "api/progress_reporter.h"
#include "api/zt_pgp_packet.h"
#include "api/zt_stream.h"
#include "openpgp/pgp_message_state.h"

class PGPExtractArchive;

class PGPPacketReader {
public:
    // `flags`: the extract flags (& 0x1F: stop at the literal data) or the listing flag.
    PGPPacketReader(PGPExtractArchive& archive, ZtArchiveContext* context, u32 flags);

    // The loop over `stream` (on a resumed pass, the literal data handed out before): the literal
    // data stream when it stopped there, else null when the message ended. Null context or stream
    // 102.
    ZtPtr<ZtStream> run(ZtStream* stream);

    // One packet object for a header, appended to `parent`'s list; the body of small packets is
    // read into it.
    static ZtPtr<ZtPGPPacket> readPacket(ZtPGPPacket* parent, ZtStream* stream, u8 tag, u32 bodyLen,
                                         bool final);

private:
    // A new pass (the state made) or a resumed one (the level of the literal data left).
    void startOrResume(ZtStream* stream);
    // The next packet header into tag_, bodyLen_ and final_, reported as a progress phase.
    void nextHeader(ZtStream* stream);
    // Back to the level above: the current body read to its end.
    void popLevel();
    // The end of the current level: true when the message ended (its last checks passed).
    bool endOfStream();
    // Descends into `inner`, read from `body` of the current packet.
    void push(ZtStream* body, ZtStream* inner, bool literalData = false);

    // Whether session-key packets wait for the encrypted data they open.
    bool sessionKeysPending() const;
    // Whether a packet of `tag` may stand between session-key packets and their encrypted data
    // (more session-key packets, a marker) or be that data.
    static bool leadsToEncryptedData(u8 tag);
    // Whether a packet of `tag` may follow the literal data: its signatures, the integrity
    // packet, and the packets that may stand anywhere (marker, padding).
    static bool followsLiteralData(u8 tag);

    void onSessionKey();
    void onSignature();
    void onKeys();
    void onCompressed();
    void onEncrypted();
    // The literal data: the stream to hand out, or null when it was read through.
    ZtPtr<ZtStream> onLiteral();
    void onIntegrity();
    void onOther();

    // The decompressing stream of a compressed packet's body.
    ZtPtr<ZtStream> openCompressed(ZtStream* body);
    // Whether the literal data opens a Tar archive, tested on its first block; the data again
    // from its start.
    ZtPtr<ZtStream> testForTar(ZtStream* data);

    PGPExtractArchive& archive_;
    ZtArchiveContext* context_;
    u32 flags_;
    ProgressReporter* reporter_;
    ZtPtr<PGPMessageState> state_;
    ZtPtr<ZtStream> current_;
    ZtPtr<ZtPGPPacket> packet_;
    bool outermost_ = true;
    bool haveHeader_ = false;
    u8 tag_ = 0;
    u32 bodyLen_ = 0;
    bool final_ = true;
};
