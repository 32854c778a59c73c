// OpenPGP against gpg on one file of the corpus: cxx-headers.tar encrypted with a passphrase
// (AES-256, Deflate at level 9) and decrypted again, one line per tool and direction:
//
//   TOOL OP SECONDS BYTES
//
// TOOL is cindervox (the engine's message writer and reader, in this process) or gpg
// (`gpg -c --cipher-algo AES256 --compress-algo zip -z 9` and `gpg -d`, with a home of its own and
// the passphrase given in loopback mode); OP is encrypt or decrypt; SECONDS the best wall time of
// the runs; BYTES the size of the message for encrypt and of the recovered data for decrypt. Each
// tool decrypts its own message; the engine's message is also checked with gpg -d, and what the
// engine decrypts is compared with the input. A tool that fails prints -1 as its time. Then both
// tools decrypt gpg's messages of about 100 MiB (compressed and not) from the file and from a
// pipe, the engine through its factory and extraction to disk (OP decrypt-zip-file and so on).
//
// Usage: pgp_bench CORPUS [RUNS]   (CORPUS: the folder ../shared/bench/corpus.sh writes; RUNS
// default 5). Build it in a Release configuration.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/zt_archive_factory.h"
#include "api/zt_password_listener.h"
#include "engine/archive_context.h"
#include "engine/archive_options.h"
#include "engine/extract_archive_file.h"
#include "engine/item_options.h"
#include "engine/session.h"
#include "fs/file_stream.h"
#include "openpgp/pgp_create_archive.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr u32 kAes256 = 0x6610;
const char kPassphrase[] = "bench passphrase";

bool run(const std::vector<std::string>& argv) {
    std::vector<std::string> args = argv;
    std::vector<char*> raw;
    for (std::string& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

u64 fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<u64>(st.st_size) : 0;
}

bool sameFiles(const std::string& a, const std::string& b) {
    FILE* fa = std::fopen(a.c_str(), "rb");
    FILE* fb = std::fopen(b.c_str(), "rb");
    bool same = fa && fb;
    std::vector<char> ba(1 << 16), bb(1 << 16);
    while (same) {
        const size_t na = std::fread(ba.data(), 1, ba.size(), fa);
        const size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
        if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0) same = false;
        if (na == 0) break;
    }
    if (fa) std::fclose(fa);
    if (fb) std::fclose(fb);
    return same;
}

double best(int runs, const std::function<bool()>& job) {
    double result = -1;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        if (!job()) return -1;
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        if (result < 0 || s < result) result = s;
    }
    return result;
}

ZtString wide(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }

// Answers every passphrase request with the bench's passphrase.
class Passphrase : public ZtObjectImpl<ZtPasswordListener> {
public:
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_PASSWORD_LISTENER ? static_cast<ZtPasswordListener*>(this) : nullptr;
    }
    u32 onNeedPassword(ZtArchiveRootFolder*, const ZtStat&, u32, u32, u32, ZtBuffer& passphrase,
                       ZtPtr<ZtCertificateStore>*) override {
        passphrase.assign(kPassphrase, static_cast<u32>(std::strlen(kPassphrase)));
        return 0;
    }
};

ZtPtr<ZtArchiveContext> benchContext(ZtSession* session) {
    ZtPtr<ZtArchiveContext> context = ArchiveContext::create(session);
    ZtPtr<Passphrase> listener(ztNew<Passphrase>());
    context->setPasswordListener(listener.get());
    return context;
}

bool engineEncrypt(ZtSession* session, const std::string& input, const std::string& output) {
    try {
        ZtPtr<ZtArchiveContext> context = benchContext(session);
        ZtPtr<ZtStream> out = ztCreateFileStream(wide(output).c_str(), ZT_ACCESS_READ_WRITE, 0,
                                                 ZT_CREATE_ALWAYS, nullptr, nullptr, 0);
        ZtPtr<ArchiveOptions> options = ArchiveOptions::create(ZT_ARCHIVE_OPENPGP);
        options->setEncryptMethod(static_cast<ZT_ENCRYPT_METHOD>(kAes256), 0, 1);
        ZtPtr<PGPCreateArchive> writer = PGPCreateArchive::create();
        writer->initialize(session, context.get(), out.get(), options.get(), ZT_WRITER_NO_REOPEN);
        out.reset();
        ZtPtr<ZtStream> in = ztCreateFileStream(wide(input).c_str(), ZT_ACCESS_READ, 0,
                                                ZT_OPEN_EXISTING, nullptr, nullptr, 0);
        ZtStat stat;
        stat.setName(L"cxx-headers.tar");
        stat.setSize(fileSize(input));
        ZtPtr<ItemOptions> itemOptions = ItemOptions::create(ZT_ARCHIVE_OPENPGP);
        itemOptions->setContentType(ZT_CONTENT_BINARY);
        writer->addItem(context.get(), stat, nullptr, in.get(), itemOptions.get());
        writer->save(context.get());
        return true;
    } catch (const ZtException& e) {
        std::fprintf(stderr, "cindervox encrypt: error %u\n", e.code);
        return false;
    }
}

bool engineDecrypt(ZtSession* session, const std::string& input, const std::string& output) {
    try {
        ZtPtr<ZtArchiveContext> context = benchContext(session);
        ZtPtr<ZtExtractArchiveFile> reader = ztOpenArchiveFile(
            session, context.get(), wide(input).c_str(), ZT_ARCHIVE_OPENPGP, nullptr);
        if (!reader) return false;
        ZtArchiveItem* item = reader->getItem(0, ZT_QUERY_ALL);
        if (!item) return false;
        ZtPtr<ZtStream> data = reader->extractStream(context.get(), item, 4);
        if (!data) return false;
        ZtPtr<ZtStream> out = ztCreateFileStream(wide(output).c_str(), ZT_ACCESS_READ_WRITE, 0,
                                                 ZT_CREATE_ALWAYS, nullptr, nullptr, 0);
        data->copyTo(out.get(), ~u64{0}, nullptr, nullptr);
        data->close();
        out->close();
        return true;
    } catch (const ZtException& e) {
        std::fprintf(stderr, "cindervox decrypt: error %u\n", e.code);
        return false;
    }
}

// Extracts gpg's message through the engine's factory into `folder`, as a user's extraction does:
// from the file, or in one pass from a pipe (`cat FILE |`).
bool engineExtract(ZtSession* session, const std::string& message, const std::string& folder,
                   bool pipe) {
    try {
        ZtPtr<ZtArchiveContext> context = benchContext(session);
        ZtPtr<ZtExtractArchiveFile> reader;
        FILE* source = nullptr;
        if (pipe) {
            source = ::popen(("cat '" + message + "'").c_str(), "r");
            if (!source) return false;
            // Borrowed: the pipe is closed with pclose below, once the reader has let it go.
            ZtPtr<ZtStream> stream = ztCreateFileStreamFromHandle(
                source, static_cast<u16>(ZT_FILE_BORROWED_HANDLE | ZT_FILE_SPECIAL));
            ZtPtr<ZtExtractArchive> opened = ztOpenArchiveStream(
                session, context.get(), stream.get(), ZT_ARCHIVE_OPENPGP, nullptr);
            if (opened) reader = ExtractArchiveFile::create(opened.get());
        } else {
            reader = ztOpenArchiveFile(session, context.get(), wide(message).c_str(),
                                       ZT_ARCHIVE_OPENPGP, nullptr);
        }
        const u32 count =
            reader ? reader->extractFilePattern(context.get(), nullptr, wide(folder).c_str(),
                                                nullptr, nullptr, nullptr, 0)
                   : 0;
        reader.reset();
        if (source) ::pclose(source);
        return count == 1;
    } catch (const ZtException& e) {
        std::fprintf(stderr, "cindervox extract: error %u\n", e.code);
        return false;
    }
}

// The best time of `runs` runs of `job`, with `prepare` run untimed before each.
double bestPrepared(int runs, const std::function<void()>& prepare,
                    const std::function<bool()>& job) {
    double result = -1;
    for (int i = 0; i < runs; ++i) {
        prepare();
        const auto start = Clock::now();
        if (!job()) return -1;
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        if (result < 0 || s < result) result = s;
    }
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: pgp_bench CORPUS [RUNS]\n");
        return 2;
    }
    const std::string input = std::string(argv[1]) + "/cxx-headers.tar";
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    if (fileSize(input) == 0) {
        std::fprintf(stderr, "pgp_bench: %s is missing\n", input.c_str());
        return 2;
    }
    char folder[] = "/tmp/pgp_bench.XXXXXX";
    if (!mkdtemp(folder)) return 2;
    const std::string work = folder;
    const std::string home = work + "/gnupg";
    ::mkdir(home.c_str(), 0700);
    const std::vector<std::string> gpg = {
        "gpg",      "--homedir",       home,       "--batch",      "--yes",
        "--no-tty", "--pinentry-mode", "loopback", "--passphrase", kPassphrase};
    auto gpgWith = [&](std::vector<std::string> args) {
        std::vector<std::string> all = gpg;
        all.insert(all.end(), args.begin(), args.end());
        return run(all);
    };

    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    const std::string ours = work + "/ours.gpg";
    const std::string theirs = work + "/theirs.gpg";
    const std::string plain = work + "/plain.out";

    const double encrypt = best(runs, [&] { return engineEncrypt(session.get(), input, ours); });
    std::printf("cindervox encrypt %.3f %llu\n", encrypt,
                static_cast<unsigned long long>(fileSize(ours)));
    const double gpgEncrypt = best(runs, [&] {
        return gpgWith({"--cipher-algo", "AES256", "--compress-algo", "zip", "-z", "9", "-o",
                        theirs, "-c", input});
    });
    std::printf("gpg encrypt %.3f %llu\n", gpgEncrypt,
                static_cast<unsigned long long>(fileSize(theirs)));

    if (!gpgWith({"-o", plain, "-d", ours}) || !sameFiles(plain, input))
        std::fprintf(stderr, "pgp_bench: gpg did not recover the engine's message\n");
    const double decrypt = best(runs, [&] { return engineDecrypt(session.get(), ours, plain); });
    const bool same = decrypt >= 0 && sameFiles(plain, input);
    if (decrypt >= 0 && !same) std::fprintf(stderr, "pgp_bench: the engine recovered other data\n");
    std::printf("cindervox decrypt %.3f %llu\n", same ? decrypt : -1.0,
                static_cast<unsigned long long>(fileSize(plain)));
    const double gpgDecrypt = best(runs, [&] { return gpgWith({"-o", plain, "-d", theirs}); });
    std::printf("gpg decrypt %.3f %llu\n", gpgDecrypt,
                static_cast<unsigned long long>(fileSize(plain)));

    // A message of gpg's of about 100 MiB (the corpus file repeated), with and without gpg's
    // compression, decrypted from the file and from a pipe by each tool: lines
    //   TOOL decrypt-MODE-SOURCE SECONDS BYTES   (MODE zip or none, SOURCE file or pipe)
    const std::string large = work + "/large.bin";
    {
        const u64 one = fileSize(input);
        const u64 times = one ? (100ull << 20) / one + 1 : 0;
        std::string cat = "cat";
        for (u64 i = 0; i < times; ++i) cat += " '" + input + "'";
        run({"sh", "-c", cat + " > '" + large + "'"});
    }
    const std::string out = work + "/out";
    const std::string recovered = out + "/large.bin";
    for (const char* mode : {"zip", "none"}) {
        const std::string message = work + "/large-" + mode + ".gpg";
        if (!gpgWith(
                {"--cipher-algo", "AES256", "--compress-algo", mode, "-o", message, "-c", large}))
            std::fprintf(stderr, "pgp_bench: gpg did not encrypt the large file\n");
        for (bool pipe : {false, true}) {
            const std::string op = std::string("decrypt-") + mode + (pipe ? "-pipe" : "-file");
            auto clean = [&] {
                run({"rm", "-rf", out});
                ::mkdir(out.c_str(), 0700);
            };
            const double ours = bestPrepared(
                runs, clean, [&] { return engineExtract(session.get(), message, out, pipe); });
            const bool good = ours >= 0 && sameFiles(recovered, large);
            std::printf("cindervox %s %.3f %llu\n", op.c_str(), good ? ours : -1.0,
                        static_cast<unsigned long long>(fileSize(recovered)));
            const std::string command =
                pipe ? "cat '" + message + "' | gpg --homedir '" + home +
                           "' --batch --no-tty --pinentry-mode loopback --passphrase '" +
                           kPassphrase + "' -o '" + recovered + "' -d"
                     : "gpg --homedir '" + home +
                           "' --batch --no-tty --pinentry-mode loopback --passphrase '" +
                           kPassphrase + "' -o '" + recovered + "' -d '" + message + "'";
            const double theirs = bestPrepared(runs, clean, [&] {
                return run({"sh", "-c", command});
            });
            std::printf("gpg %s %.3f %llu\n", op.c_str(), theirs,
                        static_cast<unsigned long long>(fileSize(recovered)));
            std::fflush(stdout);
        }
        ::unlink(message.c_str());
    }

    run({"gpgconf", "--homedir", home, "--kill", "gpg-agent"});
    run({"rm", "-rf", work});
    return 0;
}
