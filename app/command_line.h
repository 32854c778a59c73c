// The application's command line, which stands in for the desktop's requests:
//   cindervox --compress PATH...        zip the paths into one new archive
//   cindervox --extract ARCHIVE...      unpack each archive where the preferences say
//   cindervox --extract-here ARCHIVE... unpack each archive next to itself
//   cindervox PATH...                   open each archive (unpack it where the preferences say)
//   cindervox                           start without a request
//   cindervox --help | --version        print the help or the version and end
// "--" ends the options, so a path may begin with "-". Paths become absolute against the
// current folder and keep their bytes.
#pragma once

#include <string>
#include <vector>

struct CommandLine {
    enum Verb { None, Compress, Extract, ExtractHere, Open, Help, Invalid, Version };
    Verb verb = None;
    std::vector<std::string> paths;
    std::string error;  // the message of an invalid command line
};

// `args` without the program's name; `cwd` the current folder.
CommandLine parseCommandLine(const std::vector<std::string>& args, const std::string& cwd);
// The usage text, for an invalid command line.
const char* commandLineUsage();
// The text of --help: each verb, where the settings, the key store, the policy and the log lines
// are.
const char* commandLineHelp();
// The text of --version.
const char* commandLineVersion();
// `path` made absolute against `cwd`: "." components and repeated or trailing '/' dropped, and
// a path that ends in ".." resolved on disk (its name would make no archive name).
std::string absolutePath(const std::string& path, const std::string& cwd);
