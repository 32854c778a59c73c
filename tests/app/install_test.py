#!/usr/bin/env python3
"""The installed program: `cmake --install` into a staging folder (DESTDIR) puts exactly the
expected files in their freedesktop places; the desktop entries validate; every file-manager
action (Dolphin, Nemo, Caja, Thunar and the GNOME Files extension) runs the installed program with
a command that zips or unzips for real; the pages, the manual page, --help and --version; the
copyright file; and the Debian package that cpack makes holds the same files, names in its
relations exactly what cmake/runtime_libraries.txt lists (Depends only packages of Debian's main
component) and passes lintian.

    install_test.py BUILD_DIR
"""

import configparser
import gzip
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import types
import unittest
import xml.etree.ElementTree as ElementTree
import zipfile

BUILD = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.getcwd()
CI = os.environ.get("CI") == "true"
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RUNTIME_COLUMNS = ["how", "sonames", "packages", "relation", "component", "licence", "name",
                   "copyright", "note"]
# What the package recommends besides the list: the packages whose triggers refresh the desktop's
# databases and icon cache when it is installed or removed.
DESKTOP_RECOMMENDS = ["desktop-file-utils", "shared-mime-info", "hicolor-icon-theme"]
# lintian's warnings and errors the project cannot mend, each with the reason; any other fails the
# test. (None today.)
ACCEPTED_LINTIAN_TAGS = {}
# lintian's informational tags that still fail the test: the hardening the program is built with.
HARDENING_TAGS = ["hardening-no-bindnow", "hardening-no-fortify-functions", "hardening-no-pie",
                  "hardening-no-relro"]

ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256]
ACTION_NAMES = ["compress", "extract", "extract-here"]
EXPECTED = sorted(
    ["usr/bin/cindervox",
     "usr/libexec/cindervox/cindervox-rar-reader",
     "usr/share/applications/cindervox.desktop",
     "usr/share/mime/packages/cindervox.xml",
     "usr/share/icons/hicolor/scalable/apps/cindervox.svg",
     "usr/share/kio/servicemenus/cindervox-servicemenu.desktop",
     "usr/share/kio/servicemenus/cindervox-servicemenu-extract.desktop",
     "usr/share/nautilus-python/extensions/cindervox.py",
     "usr/share/doc/cindervox/README.md",
     "usr/share/doc/cindervox/copyright",
     "usr/share/doc/cindervox/changelog.gz",
     "usr/share/man/man1/cindervox.1.gz"]
    + ["usr/share/icons/hicolor/%dx%d/apps/cindervox.png" % (s, s) for s in ICON_SIZES]
    + ["usr/share/cindervox/pages/" + p
       for p in ["welcome.html", "help.html", "legal.html", "page.css", "cindervox.svg"]]
    + ["usr/share/nemo/actions/cindervox-%s.nemo_action" % a for a in ACTION_NAMES]
    + ["usr/share/file-manager/actions/cindervox-%s.desktop" % a for a in ACTION_NAMES]
    + ["usr/share/Thunar/sendto/cindervox-%s.desktop" % a for a in ACTION_NAMES])


def need(program):
    if shutil.which(program):
        return True
    if CI:
        raise AssertionError(program + " is missing")
    return False


def runtime_libraries():
    """The rows of cmake/runtime_libraries.txt, as dicts of its columns."""
    rows = []
    with open(os.path.join(SOURCE, "cmake/runtime_libraries.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            fields = [x.strip() for x in line.rstrip("\n").split(" | ")]
            assert len(fields) == len(RUNTIME_COLUMNS), line
            rows.append(dict(zip(RUNTIME_COLUMNS, fields)))
    return rows


def row_packages(row):
    """The names of a row's packages (alternatives), without their versions."""
    return [re.sub(r" *\(.*?\)", "", p) for p in row["packages"].split(" or ")]


def relation_groups(field):
    """A package relation field as a list of alternative groups, each a list of package names
    (versions and architecture qualifiers left out)."""
    groups = []
    for group in field.split(","):
        if group.strip():
            groups.append([re.sub(r"[ (:].*", "", a.strip()) for a in group.split("|")])
    return groups


def sanitized_build():
    with open(os.path.join(BUILD, "CMakeCache.txt"), encoding="utf-8") as f:
        cache = f.read()
    return bool(re.search(r"^CINDERVOX_(SANITIZE|TSAN|FUZZ):BOOL=ON$", cache, re.M))


def key_file(path):
    """A desktop-entry style key file, keys kept as written."""
    parser = configparser.ConfigParser(interpolation=None, strict=True, delimiters=("=",))
    parser.optionxform = str
    with open(path, encoding="utf-8") as f:
        parser.read_file(f)
    return parser


def type_list(text):
    return [t for t in text.split(";") if t]


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="cindervox-install-")
        cls.dest = os.path.join(cls.tmp, "dest")
        env = dict(os.environ, DESTDIR=cls.dest)
        subprocess.run(["cmake", "--install", BUILD, "--prefix", "/usr"], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        cls.share = os.path.join(cls.dest, "usr/share")
        cls.program = os.path.join(cls.dest, "usr/bin/cindervox")
        entry = key_file(os.path.join(cls.share, "applications/cindervox.desktop"))
        cls.archive_types = type_list(entry["Desktop Entry"]["MimeType"])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def files(self, root):
        out = []
        for folder, _, names in os.walk(root):
            out += [os.path.relpath(os.path.join(folder, n), root) for n in names]
        return sorted(out)

    def test_installs_exactly_the_files(self):
        self.assertEqual(self.files(self.dest), EXPECTED)
        for path in EXPECTED:
            mode = os.stat(os.path.join(self.dest, path)).st_mode & 0o777
            self.assertEqual(mode, 0o755 if path.startswith(("usr/bin/", "usr/libexec/"))
                             else 0o644, path)
        # Each PNG is the size its folder says.
        for size in ICON_SIZES:
            with open(os.path.join(self.share, "icons/hicolor/%dx%d/apps/cindervox.png"
                                   % (size, size)), "rb") as f:
                head = f.read(24)
            self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual((int.from_bytes(head[16:20], "big"),
                              int.from_bytes(head[20:24], "big")), (size, size))

    def test_desktop_entries_validate(self):
        if not need("desktop-file-validate"):
            self.skipTest("desktop-file-validate is missing")
        entries = [os.path.join(self.share, "applications/cindervox.desktop")] + [
            os.path.join(self.share, "Thunar/sendto/cindervox-%s.desktop" % a)
            for a in ACTION_NAMES]
        for path in entries:
            r = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
            self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""), path)
        entry = key_file(entries[0])["Desktop Entry"]
        self.assertEqual(entry["Icon"], "cindervox")
        self.assertEqual(entry["Exec"], "cindervox %F")

    def test_mime_package_builds_a_database(self):
        tree = ElementTree.parse(os.path.join(self.share, "mime/packages/cindervox.xml"))
        globs = [g.get("pattern") for g in tree.iter(
            "{http://www.freedesktop.org/standards/shared-mime-info}glob")]
        self.assertEqual(sorted(globs), ["*.bzip2", "*.hqx", "*.xxe", "*.z01"])
        if not need("update-mime-database"):
            self.skipTest("update-mime-database is missing")
        mime = os.path.join(self.tmp, "mime")
        shutil.copytree(os.path.join(self.share, "mime"), mime)
        subprocess.run(["update-mime-database", mime], check=True, capture_output=True)
        with open(os.path.join(mime, "globs2"), encoding="utf-8") as f:
            self.assertIn("text/x-xxencode:*.xxe", f.read())

    # Every action of every file manager, as (file, how it is found, option, archive types or
    # None for any file).
    def actions(self):
        out = []
        entry = key_file(os.path.join(self.share, "applications/cindervox.desktop"))
        for group, option in [("Desktop Action Compress", "--compress"),
                              ("Desktop Action Extract", "--extract"),
                              ("Desktop Action ExtractHere", "--extract-here")]:
            out.append(("cindervox.desktop " + option, entry[group]["Exec"], option,
                        None if option == "--compress" else self.archive_types))
        out.append(("cindervox.desktop", entry["Desktop Entry"]["Exec"], None,
                    self.archive_types))
        for name, option in [("cindervox-servicemenu.desktop", "--compress"),
                             ("cindervox-servicemenu-extract.desktop", "--extract"),
                             ("cindervox-servicemenu-extract.desktop", "--extract-here")]:
            menu = key_file(os.path.join(self.share, "kio/servicemenus", name))
            top = menu["Desktop Entry"]
            self.assertEqual(top["Type"], "Service")
            self.assertEqual(top["X-KDE-ServiceTypes"], "KonqPopupMenu/Plugin")
            for action in type_list(top["Actions"]):
                exec_line = menu["Desktop Action " + action]["Exec"]
                if shlex.split(exec_line)[1] == option:
                    break
            else:
                self.fail(name + " has no action " + option)
            types_ = type_list(top["MimeType"])
            out.append((name, exec_line, option, None if types_ == ["all/all"] else types_))
        for action in ACTION_NAMES:
            option = "--" + action
            nemo = key_file(os.path.join(self.share, "nemo/actions/cindervox-%s.nemo_action"
                                         % action))["Nemo Action"]
            self.assertEqual(nemo["Selection"], "notnone")
            self.assertEqual(nemo["Quote"], "double")
            self.assertEqual(nemo["Icon-Name"], "cindervox")
            if "Extensions" in nemo:
                self.assertEqual(nemo["Extensions"], "any;")
            out.append(("nemo " + action, nemo["Exec"], option,
                        type_list(nemo["Mimetypes"]) if "Mimetypes" in nemo else None))

            caja = key_file(os.path.join(self.share, "file-manager/actions/cindervox-%s.desktop"
                                         % action))
            top = caja["Desktop Entry"]
            self.assertEqual(top["Type"], "Action")
            self.assertEqual(top["Icon"], "cindervox")
            [profile] = type_list(top["Profiles"])
            profile = caja["X-Action-Profile " + profile]
            self.assertEqual(profile["Schemes"], "file;")
            self.assertEqual(profile["SelectionCount"], ">0")
            types_ = type_list(profile["MimeTypes"])
            out.append(("caja " + action, profile["Exec"], option,
                        None if types_ == ["all/all"] else types_))

            thunar = key_file(os.path.join(self.share, "Thunar/sendto/cindervox-%s.desktop"
                                           % action))["Desktop Entry"]
            out.append(("thunar " + action, thunar["Exec"], option,
                        type_list(thunar["MimeType"]) if "MimeType" in thunar else None))
        return out

    def test_every_action_names_its_option_and_the_archive_types(self):
        found = self.actions()
        self.assertEqual(len(found), 4 + 3 + 9)
        for name, exec_line, option, types_ in found:
            words = shlex.split(exec_line)
            self.assertEqual(words[0], "cindervox", name)
            self.assertEqual(words[1:], ([option] if option else []) + ["%F"], name)
            # Compressing takes any file; extracting, the archive types the program opens.
            if option == "--compress":
                self.assertIsNone(types_, name)
            else:
                self.assertEqual(types_, self.archive_types, name)

    # A sample folder and a configuration of its own in a fresh folder; returns (work, env).
    def sandbox(self, label):
        work = tempfile.mkdtemp(prefix=label.replace(" ", "-") + "-", dir=self.tmp)
        os.makedirs(os.path.join(work, "config/cindervox"))
        os.makedirs(os.path.join(work, "sample/docs/deep"))
        os.makedirs(os.path.join(work, "out"))
        os.mkdir(os.path.join(work, "runtime"), 0o700)
        with open(os.path.join(work, "sample/docs/deep/numbers.txt"), "w") as f:
            f.write("\n".join(str(i) for i in range(5000)))
        with open(os.path.join(work, "sample/docs/notes.txt"), "w") as f:
            f.write("notes\n")
        with open(os.path.join(work, "config/cindervox/cindervox.conf"), "w") as f:
            f.write("[General]\nencrypt=false\ninstall-thank-you=true\ninstall-default=true\n"
                    "extract_folder_tag=3\nextract_folder=%s\n" % os.path.join(work, "out"))
        env = dict(os.environ,
                   PATH=os.path.join(self.dest, "usr/bin") + ":" + os.environ.get("PATH", ""),
                   XDG_CONFIG_HOME=os.path.join(work, "config"),
                   XDG_RUNTIME_DIR=os.path.join(work, "runtime"),
                   QT_QPA_PLATFORM="offscreen",
                   # No notification server: the results go to standard error.
                   DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(work, "no-bus"))
        return work, env

    def same_tree(self, a, b):
        r = subprocess.run(["diff", "-r", a, b], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    # Runs `argv` (the installed program through PATH) and checks what the option did.
    def check_run(self, name, option, run):
        work, env = self.sandbox(name)
        sample = os.path.join(work, "sample/docs")
        if option == "--compress":
            r = run([sample], env, work)
            self.assertEqual(r.returncode, 0, name + ": " + r.stderr)
            with zipfile.ZipFile(sample + ".zip") as z:
                self.assertEqual(sorted(z.namelist()),
                                 ["docs/", "docs/deep/", "docs/deep/numbers.txt",
                                  "docs/notes.txt"], name)
            return
        subprocess.run(["zip", "-qr", "../docs.zip", "docs"], cwd=os.path.join(work, "sample"),
                       check=True)
        holder = os.path.join(work, "holder")
        os.mkdir(holder)
        archive = os.path.join(holder, "docs.zip")
        os.rename(os.path.join(work, "docs.zip"), archive)
        r = run([archive], env, work)
        self.assertEqual(r.returncode, 0, name + ": " + r.stderr)
        where = holder if option == "--extract-here" else os.path.join(work, "out")
        self.same_tree(sample, os.path.join(where, "docs"))

    def test_every_action_runs_the_installed_program(self):
        if not need("zip"):
            self.skipTest("zip is missing")
        for name, exec_line, option, _ in self.actions():
            def run(paths, env, cwd, exec_line=exec_line):
                words = shlex.split(exec_line)
                at = words.index("%F")
                argv = words[:at] + paths + words[at + 1:]
                return subprocess.run(argv, env=env, cwd=cwd, capture_output=True, text=True,
                                      timeout=120)
            with self.subTest(action=name):
                self.check_run(name, option, run)

    def test_installed_program_reads_rar_through_its_installed_helper(self):
        """A RAR archive is read by the UnRAR library in the helper installed beside the program
        (libexec/cindervox/), not in the program; without the helper the job fails naming it."""
        if not need("rar"):
            self.skipTest("rar is missing")
        work, env = self.sandbox("rar")
        sample = os.path.join(work, "sample")
        holder = os.path.join(work, "holder")
        os.mkdir(holder)
        archive = os.path.join(holder, "docs.rar")
        subprocess.run(["rar", "a", "-r", "-idq", archive, "docs"], cwd=sample, check=True,
                       stdout=subprocess.DEVNULL)
        r = subprocess.run([self.program, "--extract-here", archive], env=env, cwd=work,
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.same_tree(os.path.join(sample, "docs"), os.path.join(holder, "docs"))
        # The same tree without its helper: the job fails with a message that names it.
        helper = os.path.join(self.dest, "usr/libexec/cindervox/cindervox-rar-reader")
        os.rename(helper, helper + ".away")
        try:
            shutil.rmtree(os.path.join(holder, "docs"))
            r = subprocess.run([self.program, "--extract-here", archive], env=env, cwd=work,
                               capture_output=True, text=True, timeout=120)
        finally:
            os.rename(helper + ".away", helper)
        self.assertIn("cindervox-rar-reader", r.stderr)
        self.assertFalse(os.path.exists(os.path.join(holder, "docs", "notes.txt")))

    def load_nautilus_extension(self):
        """The extension with stand-ins for GObject and Nautilus's menu classes."""
        class MenuItem:
            def __init__(self, name, label, tip, icon):
                self.name, self.label, self.tip, self.icon = name, label, tip, icon
                self.handlers = []

            def connect(self, signal, handler):
                assert signal == "activate"
                self.handlers.append(handler)

            def activate(self):
                return [h(self) for h in self.handlers]

        gi = types.ModuleType("gi")
        gi.require_version = lambda name, version: None
        repository = types.ModuleType("gi.repository")
        repository.GObject = types.SimpleNamespace(GObject=type("GObject", (), {}))
        repository.Nautilus = types.SimpleNamespace(MenuProvider=type("MenuProvider", (), {}),
                                                    MenuItem=MenuItem)
        gi.repository = repository
        saved = {k: sys.modules.get(k) for k in ("gi", "gi.repository")}
        sys.modules.update({"gi": gi, "gi.repository": repository})
        try:
            namespace = {"__name__": "cindervox_extension"}
            path = os.path.join(self.share, "nautilus-python/extensions/cindervox.py")
            with open(path, encoding="utf-8") as f:
                exec(compile(f.read(), path, "exec"), namespace)
        finally:
            for k, v in saved.items():
                if v is None:
                    sys.modules.pop(k, None)
                else:
                    sys.modules[k] = v
        return namespace

    def test_gnome_files_extension_offers_and_runs_the_actions(self):
        extension = self.load_nautilus_extension()
        self.assertEqual(sorted(extension["ARCHIVE_TYPES"]), sorted(self.archive_types))
        provider = extension["CindervoxMenuProvider"]()

        class FileInfo:
            def __init__(self, path, mime, scheme="file"):
                self.path, self.mime, self.scheme = path, mime, scheme

            def get_uri_scheme(self):
                return self.scheme

            def get_location(self):
                return types.SimpleNamespace(get_path=lambda: self.path)

            def get_mime_type(self):
                return self.mime

        labels = lambda items: [i.label for i in items]  # noqa: E731
        everything = ["Compress with Cindervox", "Extract with Cindervox", "Extract here"]
        self.assertEqual(labels(provider.get_file_items([FileInfo("/a/b", "text/plain")])),
                         everything[:1])
        self.assertEqual(labels(provider.get_file_items(
            [FileInfo("/a/x.zip", "application/zip"), FileInfo("/a/y.7z",
                                                               "application/x-7z-compressed")])),
            everything)
        # Older versions pass the window first.
        self.assertEqual(labels(provider.get_file_items(
            None, [FileInfo("/a/x.zip", "application/zip"), FileInfo("/a/b", "text/plain")])),
            everything[:1])
        self.assertEqual(provider.get_file_items([]), [])
        self.assertEqual(provider.get_file_items([FileInfo("/a/x.zip", "application/zip"),
                                                  FileInfo("/x.zip", "application/zip",
                                                           "sftp")]), [])

        for label, option in zip(everything, ["--compress", "--extract", "--extract-here"]):
            def run(paths, env, cwd, label=label):
                mime = "inode/directory" if label == everything[0] else "application/zip"
                saved = dict(os.environ)
                os.environ.clear()
                os.environ.update(env)
                try:
                    [item] = [i for i in provider.get_file_items([FileInfo(paths[0], mime)])
                              if i.label == label]
                    [process] = item.activate()
                finally:
                    os.environ.clear()
                    os.environ.update(saved)
                process.wait(timeout=120)
                return types.SimpleNamespace(returncode=process.returncode, stderr="")
            with self.subTest(action=label):
                self.check_run("nautilus " + option, option, run)

    def read_page(self, page):
        with open(os.path.join(self.share, "cindervox/pages", page), encoding="utf-8") as f:
            return f.read()

    def test_pages_help_and_version(self):
        for page in ["welcome.html", "help.html", "legal.html"]:
            text = self.read_page(page)
            for link in ["welcome.html", "help.html", "legal.html", "page.css", "cindervox.svg"]:
                self.assertIn('"%s"' % link, text, page)
        # The help page is a guide for users: the actions, the command line, the preferences,
        # passphrases and certificates, and every result title, none of the developers' notes.
        help_page = self.read_page("help.html")
        for words in ["Compress with Cindervox", "Extract with Cindervox", "Extract here",
                      "cindervox --compress PATH...", "cindervox --extract-here ARCHIVE...",
                      "Extract archives to", "Encrypt new archives", "Enter Passphrase",
                      "keystore", "Cindervox: Success", "Cindervox: Warning", "Cindervox: Cancel",
                      "Cindervox: Error", "libunrar5", "journalctl -t cindervox"]:
            self.assertIn(words, help_page)
        for words in ["scripts/", "build-", "cmake", "CI=", "gtest", "<pre>@"]:
            self.assertNotIn(words, help_page)
        work, env = self.sandbox("help")
        r = subprocess.run([self.program, "--version"], env=env, capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(r.stdout, r"^cindervox \d+\.\d+\.\d+\n$")
        r = subprocess.run([self.program, "--help"], env=env, capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        for word in ["--compress", "--extract", "--extract-here", "--version",
                     "cindervox/cindervox.conf", "keystore", "/etc/cindervox", "journalctl"]:
            self.assertIn(word, r.stdout)

    def test_legal_page_lists_what_the_program_links_and_loads(self):
        legal = self.read_page("legal.html")
        rows = re.findall(r"<tr><td>(.*?)</td>", legal)
        self.assertEqual(rows, [r["name"].replace("&", "&amp;") for r in runtime_libraries()])
        self.assertNotIn("libarchive", legal)
        self.assertNotIn("No licence text", legal)
        self.assertIn("re-create the RAR compression algorithm", legal)
        self.assertIn("/usr/share/doc/cindervox/copyright", legal)
        # The program's own licence, named.
        own = legal[legal.index("<h2>Cindervox</h2>"):legal.index("<h2>Libraries")]
        self.assertIn("Apache License, Version 2.0", own)
        # Each row says what loads or runs it: the UnRAR library is the RAR helper's.
        uses = dict(re.findall(r"<tr><td>(.*?)</td><td>(.*?)</td>", legal))
        for row in runtime_libraries():
            use = uses[row["name"].replace("&", "&amp;")]
            helper = re.match(r"loaded by (\S+)$", row["how"])
            if helper:
                self.assertIn("helper " + helper.group(1), use)
            else:
                self.assertIn("by the program", use)
        self.assertIn("cindervox-rar-reader", uses["UnRAR library"])
        # Where each licence's full text is: every file the copyright file points to for it, and
        # the copyright file itself where it carries the text.
        with open(os.path.join(self.dest, "usr/share/doc/cindervox/copyright"),
                  encoding="utf-8") as f:
            copyright_text = f.read()
        places = re.findall(r"<li>(.*?): (.*?)</li>",
                            legal[legal.index('<ul id="licence-texts">'):])
        texts = {}
        for paragraph in copyright_text.split("\n\n"):
            m = re.match(r"License: (.*)\n((?: .*\n?)+)$", paragraph)
            if m and not paragraph.startswith("Files"):
                texts[m.group(1)] = m.group(2)
        self.assertEqual(len(places), len(texts))
        for title, where in places:
            files = re.findall(r"<code>(.*?)</code>", where)
            self.assertTrue(files, title)
            named = [f for f in files if f != "/usr/share/doc/cindervox/copyright"]
            # The copyright file's text of this licence points to exactly the other files named.
            matching = [t for t in texts.values()
                        if sorted(set(re.findall(r"/usr/share/(?:common-licenses|doc)/\S*[\w]",
                                                 t))) == sorted(named)]
            self.assertTrue(matching, title)
            if "/usr/share/doc/cindervox/copyright" not in files:
                self.assertTrue(all(len(t.splitlines()) <= 5 for t in matching), title)
        self.assertNotIn("full text of every licence", legal)

    def test_manual_page_says_what_help_says(self):
        if not need("man"):
            self.skipTest("man is missing")
        manual = os.path.join(self.dest, "usr/share/man/man1/cindervox.1.gz")
        with gzip.open(manual, "rt", encoding="utf-8") as f:
            source = f.read()
        self.assertRegex(source, r"\.SH NAME\ncindervox \\- \S")
        self.assertRegex(source, r"\n\.SH EXIT STATUS\n")
        r = subprocess.run(["man", "--warnings", "-l", manual], capture_output=True, text=True,
                           env=dict(os.environ, MANWIDTH="200", LC_ALL="C.UTF-8"))
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        page = " ".join(r.stdout.replace("\u2010\n", "").split())
        work, env = self.sandbox("manual")
        help_text = subprocess.run([self.program, "--help"], env=env, capture_output=True,
                                   text=True, check=True).stdout
        # Every option and every file of --help, with its text, is in the page.
        items = re.findall(r"^  (\S.*?)  +(\S.*(?:\n {4,}\S.*)*)", help_text, re.M)
        self.assertGreaterEqual(len(items), 10)
        for name, text in items:
            self.assertIn(" ".join(name.split()) + " " + " ".join(text.split()), page)

    def test_copyright_file_names_every_library_and_licence(self):
        with open(os.path.join(self.dest, "usr/share/doc/cindervox/copyright"),
                  encoding="utf-8") as f:
            text = f.read()
        paragraphs = [dict(re.findall(r"^([A-Za-z-]+): ?(.*)$", p, re.M))
                      for p in text.split("\n\n")]
        self.assertEqual(paragraphs[0]["Format"],
                         "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
        files = [p for p in paragraphs if "Files" in p]
        texts = [p["License"] for p in paragraphs if "License" in p and "Files" not in p]
        self.assertEqual(files[0]["Files"], "*")
        # The program's own files are under the Apache License 2.0, the licence of LICENSE.
        self.assertEqual(files[0]["License"], "Apache-2.0")
        with open(os.path.join(SOURCE, "LICENSE"), encoding="utf-8") as f:
            self.assertIn("Apache License\n                           Version 2.0, January 2004",
                          f.read())
        rows = runtime_libraries()
        self.assertEqual([p["License"] for p in files[1:]], [r["licence"] for r in rows])
        # Each licence named has its text (or where Debian keeps it) once.
        self.assertEqual(sorted(texts), sorted(set(p["License"] for p in files)))
        self.assertNotIn("libarchive", text)
        # Each row says what loads or runs it: the UnRAR library is the RAR helper's.
        for paragraph, row in zip(files[1:], rows):
            helper = re.match(r"loaded by (\S+)$", row["how"])
            self.assertIn("helper " + helper.group(1) if helper else "by the program",
                          paragraph["Comment"], row["name"])
        self.assertIn("cindervox-rar-reader", files[1 + [r["name"] for r in rows].index(
            "UnRAR library")]["Comment"])

    def test_installed_readme_says_where_the_licence_is(self):
        """The README installed in the documentation folder names a file of the package that
        states the licence, not one that only the source has."""
        with open(os.path.join(self.dest, "usr/share/doc/cindervox/README.md"),
                  encoding="utf-8") as f:
            intro = " ".join(f.read().split("\n## ")[0].split())
        sentence = re.search(r"given under the Apache License 2.0 \((.*?)\)\.", intro)
        self.assertTrue(sentence, intro)
        shipped = ["/" + p for p in EXPECTED]
        self.assertTrue(any(p in shipped for p in re.findall(r"`(/[^`]*)`", sentence.group(1))),
                        sentence.group(1))

    def test_debian_package_holds_the_files_and_finds_its_dependencies(self):
        for tool in ["cpack", "dpkg-deb", "dpkg-shlibdeps"]:
            if not need(tool):
                self.skipTest(tool + " is missing")
        out = os.path.join(self.tmp, "package")
        subprocess.run(["cpack", "-G", "DEB", "--config",
                        os.path.join(BUILD, "CPackConfig.cmake"), "-B", out,
                        "-D", "CPACK_DEBIAN_COMPRESSION_TYPE=gzip"],
                       check=True, stdout=subprocess.DEVNULL)
        [deb] = [n for n in os.listdir(out) if n.endswith(".deb")]
        self.assertRegex(deb, r"^cindervox_\d+\.\d+\.\d+_[a-z0-9]+\.deb$")
        deb = os.path.join(out, deb)
        listing = subprocess.run(["dpkg-deb", "-c", deb], check=True, capture_output=True,
                                 text=True).stdout
        files = sorted(line.split()[-1].lstrip("./") for line in listing.splitlines()
                       if not line.startswith("d"))
        self.assertEqual(files, EXPECTED)

        def field(name):
            return subprocess.run(["dpkg-deb", "-f", deb, name], check=True,
                                  capture_output=True, text=True).stdout.strip()
        self.assertEqual(field("Package"), "cindervox")
        self.assertNotIn("localhost", field("Maintainer"))
        # Depends and Recommends are what cmake/runtime_libraries.txt says: every row in the field
        # its relation names (the linked ones through dpkg-shlibdeps), and nothing else.
        rows = runtime_libraries()
        component = {}
        for row in rows:
            for package in row_packages(row):
                component[package] = row["component"]
        depends = relation_groups(field("Depends"))
        recommends = relation_groups(field("Recommends"))
        for row in rows:
            alternatives = row_packages(row)
            where = {"depends": depends, "recommends": recommends}.get(row["relation"])
            if where is None:
                continue
            self.assertTrue(any(set(g) <= set(alternatives) for g in where),
                            "%s not in %s" % (row["packages"], row["relation"]))
        # A package of main depends on packages of main alone. A sanitizer build's program (never
        # one that is shipped) links the sanitizers' runtimes besides, and keeps the OpenGL
        # libraries that Qt's GUI library names, which the release link leaves out as unneeded.
        sanitizer_only = re.compile(r"^(lib(asan|ubsan|tsan)\d+|libglx0|libopengl0)$")
        for group in depends:
            for package in group:
                if sanitized_build() and sanitizer_only.match(package):
                    continue
                self.assertEqual(component.get(package), "main",
                                 "Depends names %s, which is not of main in the list" % package)
                self.assertIn(package, [p for r in rows if r["relation"] == "depends"
                                        for p in row_packages(r)])
        for group in recommends:
            for package in group:
                self.assertTrue(package in DESKTOP_RECOMMENDS or any(
                    r["relation"] == "recommends" and package in row_packages(r)
                    for r in rows), package)
        for package in DESKTOP_RECOMMENDS:
            self.assertIn([package], recommends)
        # With every dependency in main (what is of non-free only recommended), the package
        # belongs to main.
        self.assertEqual(field("Section"), "utils")
        # The desktop's databases are refreshed by the triggers of the packages that own them:
        # the package brings no maintainer scripts of its own.
        control = subprocess.run(["dpkg-deb", "-I", deb], check=True, capture_output=True,
                                 text=True).stdout
        for script in ["postinst", "postrm", "preinst", "prerm"]:
            self.assertNotIn(" " + script, control)
        self.check_lintian(deb)
        # Extracted, it runs as installed.
        root = os.path.join(self.tmp, "from-package")
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        r = subprocess.run([os.path.join(root, "usr/bin/cindervox"), "--version"],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)


    def check_lintian(self, deb):
        """lintian reports no error or warning but the accepted ones, and no missing hardening."""
        if not need("lintian"):
            return
        r = subprocess.run(["lintian", "--display-info", "--fail-on", "none", deb],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        accepted = dict(ACCEPTED_LINTIAN_TAGS)
        if sanitized_build():
            # The sanitizers intercept the plain string and memory functions: those builds leave
            # the checked variants out on purpose.
            accepted["hardening-no-fortify-functions"] = "a sanitizer build"
        found = []
        for line in r.stdout.splitlines():
            m = re.match(r"^([EWI]): cindervox[^:]*: (\S+)", line)
            if m and (m.group(1) != "I" or m.group(2) in HARDENING_TAGS) \
                    and m.group(2) not in accepted:
                found.append(line)
        self.assertEqual(found, [], r.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
