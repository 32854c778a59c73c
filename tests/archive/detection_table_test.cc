// Detection over every fixture the format tests make: each file's type under its own name (with
// the ZIP format flags) and from its content alone, compared with the answers recorded in
// detection_answers.txt beside this file. The formats' recognisers must keep every answer. The
// answers this run gives are written to detection_answers.actual.txt in the build folder; a new
// fixture file is recorded by copying its line from there.
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "api/zt_archive_factory.h"
#include "fs/file_stream.h"
#include "support/format_reader.h"
#include "support/test_support.h"

namespace {
namespace detection_table_test {
namespace {

// The fixture folders (tests/fixtures/<name>/make_fixtures.*) whose files are detected.
constexpr const char* kFixtureSets[] = {"arj", "binhex",   "bzip2", "compress", "detection",
                                        "lha", "sevenzip", "tar",   "uu"};

struct Answer {
    u32 byName = 0;
    u32 flags = 0;
    u32 byContent = 0;
    bool operator==(const Answer&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Answer& a) {
    return out << a.byName << " " << a.flags << " " << a.byContent;
}

Answer detect(const std::string& path) {
    const ZtString name(path.c_str(), ZT_ALL, 0);
    Answer answer;
    answer.byName = ztDetectArchiveFileEx(nullptr, name.c_str(), nullptr, &answer.flags);
    ZtPtr<ZtStream> stream = cvtest::fileStream(path);
    answer.byContent = stream ? ztDetectArchiveFile(nullptr, nullptr, stream.get()) : 0xFFFFFFFFu;
    return answer;
}

// "set/relative/path" -> answer, for every regular file the fixture scripts made.
std::map<std::string, Answer> detectFixtures(std::string* problems) {
    namespace fs = std::filesystem;
    std::map<std::string, Answer> answers;
    for (const char* set : kFixtureSets) {
        const cvtest::FormatFixtures& fixtures = cvtest::formatFixtures(set);
        if (!fixtures.ok()) {
            *problems += std::string("fixtures not made: ") + set + "\n";
            continue;
        }
        const fs::path root(fixtures.path());
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file() || entry.is_symlink()) continue;
            const std::string relative = fs::relative(entry.path(), root).string();
            // A fixture repository's object names change with every commit time.
            if (relative == "done" || relative.find(".git/") != std::string::npos) continue;
            answers[std::string(set) + "/" + relative] = detect(entry.path().string());
        }
    }
    return answers;
}

std::map<std::string, Answer> recordedAnswers() {
    std::map<std::string, Answer> answers;
    std::istringstream lines(
        cvtest::readFile(cvtest::sourceDir() + "/tests/archive/detection_answers.txt"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        Answer answer;
        std::istringstream fields(line.substr(tab + 1));
        fields >> answer.byName >> answer.flags >> answer.byContent;
        answers[line.substr(0, tab)] = answer;
    }
    return answers;
}

TEST(DetectionTable, EveryFixtureKeepsItsRecordedType) {
    std::string problems;
    const std::map<std::string, Answer> actual = detectFixtures(&problems);
    std::string written = "# fixture\tby name, ZIP flags, by content\n";
    for (const auto& [file, answer] : actual) {
        std::ostringstream line;
        line << file << "\t" << answer << "\n";
        written += line.str();
    }
    cvtest::writeFile(std::string(CINDERVOX_BINARY_DIR) + "/detection_answers.actual.txt", written);

    const std::map<std::string, Answer> recorded = recordedAnswers();
    ASSERT_FALSE(recorded.empty());
    u32 compared = 0;
    for (const auto& [file, answer] : actual) {
        const auto found = recorded.find(file);
        if (found == recorded.end()) {
            ADD_FAILURE() << "no recorded answer for " << file << " (" << answer << ")";
            continue;
        }
        EXPECT_EQ(answer, found->second) << file;
        ++compared;
    }
    // A recorded file that was not made: its peer is missing here (a failure under CI).
    for (const auto& [file, answer] : recorded) {
        if (actual.count(file) == 0) problems += "not made: " + file + "\n";
    }
    if (!problems.empty()) {
        if (cvtest::underCi()) FAIL() << problems;
        std::cout << problems;
    }
    EXPECT_GT(compared, 100u);
}

}  // namespace

}  // namespace detection_table_test
}  // namespace
