/*
 * Turns the program's arguments into one CommandLine value and supplies the usage, help and
 * version texts. The first argument alone picks the verb, and the remaining ones become absolute
 * paths through absolutePath. Errors are not thrown: they come back as the verb Invalid with a
 * message.
 */
#include "app/command_line.h"

#include <climits>
#include <cstdlib>

const char* commandLineUsage() {
    return "Usage: cindervox --compress PATH...\n"
           "       cindervox --extract ARCHIVE...\n"
           "       cindervox --extract-here ARCHIVE...\n"
           "       cindervox ARCHIVE...\n"
           "       cindervox\n"
           "       cindervox --help | --version\n";
}

const char* commandLineHelp() {
    return
#include "app/command_line_help.inc"
        ;
}

// The version macro has to be a string literal, since the three pieces are joined at compile time.
const char* commandLineVersion() { return "cindervox " CINDERVOX_VERSION "\n"; }

std::string absolutePath(const std::string& path, const std::string& cwd) {
    // An empty path becomes the current folder itself.
    const std::string joined = !path.empty() && path[0] == '/' ? path : cwd + "/" + path;
    std::string out;
    size_t i = 0;
    while (i < joined.size()) {
        while (i < joined.size() && joined[i] == '/') ++i;
        size_t end = joined.find('/', i);
        if (end == std::string::npos) end = joined.size();
        const std::string part = joined.substr(i, end - i);
        // With cwd "/home/u", the path "./a//b/" gives "/home/u/a/b". A ".." inside the path is
        // kept, because the folder before it may be a symbolic link and cutting both out could
        // name another place.
        if (!part.empty() && part != ".") out += "/" + part;
        i = end;
    }
    if (out.empty()) return "/";
    // The slash is part of the test, so a file named "a.." is left alone. If realpath fails, the
    // unresolved path is returned.
    if (out.size() >= 3 && out.compare(out.size() - 3, 3, "/..") == 0) {
        char resolved[PATH_MAX];
        if (::realpath(out.c_str(), resolved)) return resolved;
    }
    return out;
}

CommandLine parseCommandLine(const std::vector<std::string>& args, const std::string& cwd) {
    CommandLine line;
    size_t i = 0;
    if (!args.empty()) {
        const std::string& first = args[0];
        if (first == "--help" || first == "-h") {
            line.verb = CommandLine::Help;
            return line;
        }
        if (first == "--version") {
            line.verb = CommandLine::Version;
            return line;
        }
        if (first == "--compress") {
            line.verb = CommandLine::Compress;
            ++i;
        } else if (first == "--extract") {
            line.verb = CommandLine::Extract;
            ++i;
        } else if (first == "--extract-here") {
            line.verb = CommandLine::ExtractHere;
            ++i;
        } else if (first == "--") {
            line.verb = CommandLine::Open;
            // A lone "-" is not an option and is taken as a path.
            ++i;
        } else if (first.size() > 1 && first[0] == '-') {
            line.verb = CommandLine::Invalid;
            line.error = "Unknown option " + first;
            return line;
        } else {
            line.verb = CommandLine::Open;
        }
    }
    // Open is left out because its "--" was consumed above: in "-- --" the second one is a file
    // name.
    if (i < args.size() && args[i] == "--" && line.verb != CommandLine::Open) ++i;
    for (; i < args.size(); ++i) {
        // An empty argument would otherwise turn into the current folder.
        if (args[i].empty()) continue;
        line.paths.push_back(absolutePath(args[i], cwd));
    }
    if (line.paths.empty() && line.verb != CommandLine::None) {
        if (line.verb == CommandLine::Compress) {
            line.error = "Error: No files to archive";
        } else {
            line.error = "Error: No files to extract";
        }
        line.verb = CommandLine::Invalid;
    }
    return line;
}
