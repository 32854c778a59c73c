// scripts/check-layers against the tree itself and against a copy of it with one include added
// that breaks the layering, or the formats' keeping to their own folders, in each way the check
// knows, or with a function pointer of one layer set from another.
#include <string>

#include "support/test_support.h"

namespace {

cvtest::RunResult checkLayers(const std::string& root) {
    return cvtest::run({"/usr/bin/python3", cvtest::sourceDir() + "/scripts/check-layers", root});
}

TEST(CheckLayers, PassesOnTheTree) {
    auto r = checkLayers(cvtest::sourceDir());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

class CheckLayersCopy : public cvtest::TempDirTest {
protected:
    // The layer table and every layer folder, as the tree has them.
    void SetUp() override {
        auto r = cvtest::runShell("cd '" + cvtest::sourceDir() + "' && cp -r cmake '" + tmp.path() +
                                  "' && for d in $(sed -n 's/^\\([a-z]*\\):.*/\\1/p' "
                                  "cmake/layers.txt); do [ ! -d $d ] || cp -r $d '" +
                                  tmp.path() + "'; done");
        ASSERT_EQ(r.status, 0) << r.err;
    }

    void append(const std::string& name, const std::string& text) {
        cvtest::writeFile(tmp.file(name), cvtest::readFile(tmp.file(name)) + text);
    }

    // Appends `text` to `file`, expects the check to fail naming `message`, and puts the file
    // back.
    void expectFailure(const std::string& file, const std::string& text,
                       const std::string& message) {
        SCOPED_TRACE(file);
        std::string before = cvtest::readFile(tmp.file(file));
        append(file, text);
        auto r = checkLayers(tmp.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        cvtest::writeFile(tmp.file(file), before);
    }
};

TEST_F(CheckLayersCopy, PassesOnAnUnchangedCopy) {
    auto r = checkLayers(tmp.path());
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(CheckLayersCopy, FailsOnEachKindOfBrokenInclude) {
    struct Case {
        const char* file;
        const char* include;
        const char* message;
    };
    const Case cases[] = {
        // A layer above: the core must not know the engine.
        {"core/zt_buffer.h", "#include \"engine/session.h\"\n",
         "core/zt_buffer.h:86: includes engine/session.h from layer engine, above core"},
        // Below, but not listed for the layer (crypto does not list compression).
        {"crypto/crypto_hash.cc", "#include \"compression/compress_stream.h\"\n",
         "from layer compression, not listed for crypto"},
        // An include that does not name its folder.
        {"fs/file_name.cc", "#include \"zt_string.h\"\n", "name the include from the source root"},
        // One format reaching into another's folder.
        {"formats/tar/tar_archive_item.cc", "#include \"formats/gzip/gzip_archive_item.h\"\n",
         "includes formats/gzip/gzip_archive_item.h from another format"},
        // The formats fan out above the engine: neither zip nor formats lists the other.
        {"formats/gzip/gzip_archive_item.cc", "#include \"zip/zip_format.h\"\n",
         "from layer zip, not listed for formats"},
        {"zip/zip_format.cc", "#include \"formats/tar/tar_archive_item.h\"\n",
         "from layer formats, above zip"},
        // A format reports through the reporting face, not the engine's context class.
        {"zip/zip_format.cc", "#include \"engine/archive_context.h\"\n",
         "includes engine/archive_context.h, which no format includes"},
        // The option layer includes only the bottom layers.
        {"options/option_file.cc", "#include \"engine/session.h\"\n",
         "from layer engine, above options"},
    };
    for (const Case& c : cases) expectFailure(c.file, c.include, c.message);
    auto r = checkLayers(tmp.path());
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(CheckLayersCopy, AFormatKeepsToItsOwnFolder) {
    // Its own folder and the engine's bases are fine; a file at the top of formats/ has no
    // folder of its own, so every formats/<name>/ is another's.
    append(
        "formats/gzip/gzip_archive_item.cc",
        "#include \"formats/gzip/gzip_archive_item.h\"\n#include \"engine/extract_archive.h\"\n");
    EXPECT_EQ(checkLayers(tmp.path()).status, 0);
    cvtest::writeFile(tmp.file("formats/loose.h"), "#include \"formats/tar/tar_archive_item.h\"\n");
    auto r = checkLayers(tmp.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("formats/loose.h:1: includes formats/tar/tar_archive_item.h from another "
                         "format"),
              std::string::npos)
        << r.err;
}

TEST_F(CheckLayersCopy, FailsOnAFunctionPointerSetFromAnotherLayer) {
    // A hook of the file-system layer: a function-pointer type, its setter and an extern
    // variable. Set in its own layer, or only named in another layer's comment, it passes.
    append("fs/file_name.h",
           "using ZtNameHook = void (*)(const wchar_t* name);\n"
           "void ztSetNameHook(ZtNameHook hook) noexcept;\n"
           "extern ZtNameHook g_nameHookCopy;\n");
    append("fs/file_name.cc",
           "std::atomic<ZtNameHook> g_nameHook{nullptr};\n"
           "void ztSetNameHook(ZtNameHook hook) noexcept { g_nameHook.store(hook); }\n"
           "ZtNameHook g_nameHookCopy = nullptr;\n"
           "void ztResetNames() { ztSetNameHook(nullptr); }\n");
    append("archive/archive_factory.cc", "// ztSetNameHook(nullptr) is never called here.\n");
    auto clean = checkLayers(tmp.path());
    EXPECT_EQ(clean.status, 0) << clean.err;
    struct Case {
        const char* file;
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        // Registered by a static initialiser of a layer above.
        {"archive/archive_factory.cc",
         "namespace {\nconst bool g_hooked = (ztSetNameHook(nullptr), true);\n}\n",
         "sets ztSetNameHook, a process-wide function pointer of layer fs (fs/file_name.h), from "
         "layer archive"},
        // The extern variable assigned from another layer.
        {"engine/session.cc", "void hookNames() { g_nameHookCopy = nullptr; }\n",
         "sets g_nameHookCopy, a process-wide function pointer of layer fs (fs/file_name.h), "
         "from layer engine"},
    };
    for (const Case& c : cases) expectFailure(c.file, c.text, c.message);
}

TEST_F(CheckLayersCopy, UpwardIncludeNamesTheFileLineAndLayers) {
    append("streams/memory_stream.cc", "#include \"engine/archive_context.h\"\n");
    auto r = checkLayers(tmp.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("streams/memory_stream.cc:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("includes engine/archive_context.h from layer engine, above streams"),
              std::string::npos)
        << r.err;
}

TEST_F(CheckLayersCopy, FailsOnATableThatListsALayerAbove) {
    std::string table = cvtest::readFile(tmp.file("cmake/layers.txt"));
    auto at = table.find("\nfs: ");
    ASSERT_NE(at, std::string::npos);
    table.insert(at + 5, "engine ");
    cvtest::writeFile(tmp.file("cmake/layers.txt"), table);
    auto r = checkLayers(tmp.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("fs lists engine, which is not a layer below it"), std::string::npos)
        << r.err;
}

}  // namespace
