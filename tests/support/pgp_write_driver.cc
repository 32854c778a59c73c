/*
 * Writes one item as an OpenPGP message through the engine, steered by a table row, and hands back
 * an error code with the refused recipients. The context and its listeners are set up first, then
 * the temporary file, the options, the writer and the item; saving comes before the rename over
 * the target. Engine exceptions end up in the result's code instead of reaching the test. The
 * recorder's notes are read at the end, after success and failure alike.
 */
#include "support/pgp_write_driver.h"

#include "api/stream_factories.h"
#include "api/zt_archive_options.h"
#include "api/zt_certificate_factories.h"
#include "api/zt_item_options.h"
#include "archive/archive_temp_file.h"
#include "core/text_convert.h"
#include "core/zt_exception.h"
#include "openpgp/pgp_create_archive.h"

namespace cvtest {

PgpWriteResult writePgpMessage(ZtSession* session, const PgpWriteRow& row, const std::string& data,
                               const std::string& target, ZtProgressListener* progress) {
    PgpWriteResult result;
    ZtPtr<ZtArchiveContext> context = ztCreateArchiveContext(session);
    ZtPtr<RecordingProgressListener> recorder(ztNew<RecordingProgressListener>());
    context->addProgressListener(recorder.get());
    if (progress) context->addProgressListener(progress);
    ZtPtr<ScriptedPasswordListener> listener(ztNew<ScriptedPasswordListener>());
    listener->script.push_back({row.passphrase, row.listenerAnswer});
    if (!row.recipients.empty()) {
        listener->recipients = ztCreateCertificateMemStore(session, nullptr, 0);
        for (const ZtPtr<ZtCertificate>& certificate : row.recipients)
            listener->recipients->add(certificate.get(), 4, nullptr);
    }
    // The row's passphrase and recipients both hang on this listener, so leaving it out withholds
    // both from the context.
    if (!row.noPasswordListener) context->setPasswordListener(listener.get());
    if (row.reportSecurity) context->setFlags(context->getFlags() | ZT_CONTEXT_REPORT_SECURITY);

    const ZtString targetName(target.c_str(), ZT_ALL, ZT_CP_FILESYSTEM);
    try {
        ArchiveTempFile temp(targetName.c_str());
        // The inner block exists so that temp is still alive in its handler and can be discarded.
        // The outer handler takes a failure to create the temporary file, when there is nothing to
        // discard.
        try {
            ZtPtr<ZtArchiveOptions3> options = ztCreateArchiveOptions(ZT_ARCHIVE_OPENPGP);
            if (row.cipher)
                options->setEncryptMethod(static_cast<ZT_ENCRYPT_METHOD>(row.cipher), 0,
                                          row.encryptFlags);
            if (row.armour) options->setFlags(options->getFlags() | 0x40);
            if (row.signer) options->addSignature(row.signer.get(), row.hashAlg, nullptr, 0);
            ZtPtr<ZtItemOptions> itemOptions = ztCreateItemOptions(ZT_ARCHIVE_OPENPGP);
            itemOptions->setContentType(row.content);

            ZtPtr<PGPCreateArchive> writer = PGPCreateArchive::create();
            ZtPtr<ZtStream> output(temp.takeStream());
            writer->initialize(session, context.get(), output.get(), options.get(), 0);
            // Without this the local reference would last past the rename below and could keep the
            // temporary file's stream open.
            output.reset();
            if (!row.comment.empty()) writer->setComment(row.comment.c_str());
            ZtStat stat;
            stat.setName(row.itemName.c_str());
            stat.setSize(data.size());
            // The memory stream takes a non-const pointer, hence the copy, which is declared first
            // so that it outlives the stream. Empty data leaves the source null, with a size of 0
            // in the stat.
            std::string copy = data;
            ZtPtr<ZtStream> source;
            if (!copy.empty())
                source = ztCreateMemoryStream(reinterpret_cast<u8*>(copy.data()),
                                              static_cast<u32>(copy.size()));
            writer->addItem(context.get(), stat, nullptr, source.get(), itemOptions.get());
            writer->save(context.get());
            // A refused rename is turned into an exception so that it takes the same path as an
            // engine error, with the temporary file discarded and a code set.
            if (!temp.renameOver(targetName.c_str())) throw ZtException(ZT_E_OTHER);
        } catch (const ZtException& e) {
            temp.discard();
            result.code = e.code;
        }
    } catch (const ZtException& e) {
        result.code = e.code;
    }
    for (const std::string& line : recorder->phase(ZT_PROGRESS_RECIPIENT)) {
        // Lines that start with 'B' are kept from after their first space, so a name with spaces
        // stays whole: "B Some Name" gives "Some Name".
        if (line[0] == 'B') result.refusedRecipients.push_back(line.substr(line.find(' ') + 1));
    }
    return result;
}

}  // namespace cvtest
