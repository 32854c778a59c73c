#!/usr/bin/env python3
"""The installed program: `cmake --install` into a staging folder (DESTDIR) puts exactly the
expected files in their freedesktop places; the desktop entries validate; every file-manager
action (Dolphin, Nemo, Caja, Thunar and the GNOME Files extension) runs the installed program with
a command that zips or unzips for real; the pages, --help and --version; and the Debian package
that cpack makes holds the same files and finds its library dependencies.

    install_test.py BUILD_DIR
"""

import configparser
import os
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

ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256]
ACTION_NAMES = ["compress", "extract", "extract-here"]
EXPECTED = sorted(
    ["usr/bin/cindervox",
     "usr/share/applications/cindervox.desktop",
     "usr/share/mime/packages/cindervox.xml",
     "usr/share/icons/hicolor/scalable/apps/cindervox.svg",
     "usr/share/kio/servicemenus/cindervox-servicemenu.desktop",
     "usr/share/kio/servicemenus/cindervox-servicemenu-extract.desktop",
     "usr/share/nautilus-python/extensions/cindervox.py",
     "usr/share/doc/cindervox/README.md"]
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
            self.assertEqual(mode, 0o755 if path.startswith("usr/bin/") else 0o644, path)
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

    def test_pages_help_and_version(self):
        pages = os.path.join(self.share, "cindervox/pages")
        with open(os.path.join(pages, "help.html"), encoding="utf-8") as f:
            help_page = f.read()
        # The README's text, made safe for HTML.
        self.assertIn("cindervox --compress PATH...", help_page)
        self.assertIn("&lt;", help_page)
        for page in ["welcome.html", "help.html", "legal.html"]:
            with open(os.path.join(pages, page), encoding="utf-8") as f:
                text = f.read()
            for link in ["welcome.html", "help.html", "legal.html", "page.css", "cindervox.svg"]:
                self.assertIn('"%s"' % link, text, page)
        work, env = self.sandbox("help")
        r = subprocess.run([self.program, "--version"], env=env, capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(r.stdout, r"^cindervox \d+\.\d+\.\d+\n$")
        r = subprocess.run([self.program, "--help"], env=env, capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        for word in ["--compress", "--extract", "--extract-here", "--version",
                     "cindervox/cindervox.conf", "keystore", "/etc/cindervox", "journalctl"]:
            self.assertIn(word, r.stdout)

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
        depends = field("Depends")
        for package in ["libqt6widgets6", "libqt6dbus6", "libssl", "libglib2.0-0", "libc6",
                        "p7zip-full", "libcurl4", "libldap", "xdg-utils"]:
            self.assertIn(package, depends)
        self.assertIn("shared-mime-info", field("Recommends"))
        self.assertIn("desktop-file-utils", field("Recommends"))
        # The desktop's databases are refreshed by the triggers of the packages that own them:
        # the package brings no maintainer scripts of its own.
        control = subprocess.run(["dpkg-deb", "-I", deb], check=True, capture_output=True,
                                 text=True).stdout
        for script in ["postinst", "postrm", "preinst", "prerm"]:
            self.assertNotIn(" " + script, control)
        # Extracted, it runs as installed.
        root = os.path.join(self.tmp, "from-package")
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        r = subprocess.run([os.path.join(root, "usr/bin/cindervox"), "--version"],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
