#!/usr/bin/env bash
# Installs a built Cindervox package in a fresh Debian 12 (minbase) root that has only the main
# component, as a new user's machine would be, and tries it there:
#   1. `apt install ./cindervox_*.deb` installs it (its Depends are all in main);
#   2. a ZIP round trip with the installed program (compress a folder, extract the archive
#      elsewhere, compare the trees);
#   3. extracting a RAR archive fails, with a message naming libunrar5 and the non-free component;
#   4. with non-free enabled and libunrar5 installed, the same RAR archive extracts.
# Every step is printed with its output, for quoting.
#
#   tests/app/fresh_debian_install.sh DEB [ROOT]
#
# Run by hand as root (not by CI): it needs the network and a few minutes, and debootstrap
# (`apt install debootstrap`) and rar (the RAR archive it extracts is made here). ROOT (default a
# new temporary folder) is left in place for a look afterwards; remove it with `rm -rf`. The only
# host it reaches is the Debian mirror this machine's apt sources name.
set -euo pipefail

deb=${1:?usage: fresh_debian_install.sh DEB [ROOT]}
deb=$(realpath "$deb")
root=${2:-$(mktemp -d /tmp/cindervox-fresh-debian.XXXXXX)}
suite=bookworm

[ "$(id -u)" -eq 0 ] || { echo "fresh_debian_install: run as root" >&2; exit 2; }
for tool in debootstrap rar; do
  command -v $tool >/dev/null || { echo "fresh_debian_install: $tool is missing" >&2; exit 2; }
done

# The Debian mirror of this machine's apt sources (deb822 or one-line entries): the first that
# serves the release itself (not its security updates).
mirror() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v suite=$suite '
      /^URIs:/ { uri = $2 } /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == suite) ok = 1 }
      /^$/ { if (ok && uri != "") { print uri; exit } uri = ""; ok = 0 }
      END { if (ok && uri != "") print uri }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk -v suite=$suite '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i !~ /^\[/) break;
                                      if ($(i + 1) == suite) { print $i; exit } }' "$f"
  done
}
url=$(mirror | head -n1)
[ -n "$url" ] || { echo "fresh_debian_install: no $suite entry in the apt sources" >&2; exit 2; }

step() { printf '\n=== %s\n' "$*"; }
# A command inside the root, shown as typed.
in_root() {
  printf '# %s\n' "$*"
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive /bin/sh -c "$*"
}
cleanup() {
  for m in "$root/proc" "$root/sys" "$root/dev/pts" "$root/dev"; do
    mountpoint -q "$m" && umount -l "$m" || true
  done
}
trap cleanup EXIT

step "debootstrap --variant=minbase --components=main $suite $root $url"
if [ ! -x "$root/usr/bin/apt-get" ]; then
  debootstrap --variant=minbase --components=main $suite "$root" "$url" >"$root.debootstrap.log" 2>&1 \
    || { tail -n 20 "$root.debootstrap.log"; exit 1; }
fi
mount -t proc proc "$root/proc"
mount -t sysfs sys "$root/sys"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
printf 'deb %s %s main\ndeb %s %s-updates main\n' "$url" $suite "$url" $suite \
  >"$root/etc/apt/sources.list"
rm -f "$root"/etc/apt/sources.list.d/*
cp /etc/resolv.conf "$root/etc/resolv.conf"
in_root "cat /etc/apt/sources.list"
in_root "apt-get update -qq"

step "apt install ./$(basename "$deb") (only main enabled)"
cp "$deb" "$root/tmp/"
in_root "apt-get install -y -q ./tmp/$(basename "$deb") 2>&1 | tail -n 5"
in_root "dpkg-query -W -f='\${Package} \${Version} \${Status}\n' cindervox" \
  || { echo "RESULT: the package did not install"; exit 1; }
in_root "dpkg-deb -f /tmp/$(basename "$deb") Section Depends Recommends"

# A sample tree, a RAR archive of it made here, and a configuration without encryption.
work=/root/try
mkdir -p "$root$work/sample/docs/deep" "$root$work/config/cindervox" "$root$work/out" \
  "$root$work/rar-out"
install -d -m 700 "$root$work/runtime"
seq 1 5000 >"$root$work/sample/docs/deep/numbers.txt"
echo notes >"$root$work/sample/docs/notes.txt"
(cd "$root$work/sample" && rar a -r -inul ../docs.rar docs)
printf '[General]\nencrypt=false\ninstall-thank-you=true\ninstall-default=true\nextract_folder_tag=3\nextract_folder=%s\n' \
  "$work/out" >"$root$work/config/cindervox/cindervox.conf"
# No display and no notification server: the offscreen platform, and the results on standard error.
env="QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime"
env="$env DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus"

step "ZIP round trip with the installed program"
in_root "cd $work/sample && $env cindervox --compress docs; echo exit status \$?"
in_root "cd $work && $env cindervox --extract sample/docs.zip; echo exit status \$?"
in_root "diff -r $work/sample/docs $work/out/docs && echo same trees" \
  || { echo "RESULT: the ZIP round trip failed"; exit 1; }

step "RAR extraction without the UnRAR library (must fail naming libunrar5 and non-free)"
in_root "cd $work && $env cindervox --extract docs.rar; echo exit status \$?" \
  2>&1 | tee "$root.rar-without.log"
if grep -q libunrar5 "$root.rar-without.log" && grep -q non-free "$root.rar-without.log"; then
  echo "RESULT: the RAR job failed with the named message"
else
  echo "RESULT: the message does not name libunrar5 and non-free"
fi

step "enable non-free, install libunrar5, the same RAR extraction"
printf 'deb %s %s main non-free\ndeb %s %s-updates main non-free\n' "$url" $suite "$url" $suite \
  >"$root/etc/apt/sources.list"
in_root "apt-get update -qq && apt-get install -y -q libunrar5 2>&1 | tail -n 2"
in_root "sed -i 's|^extract_folder=.*|extract_folder=$work/rar-out|' $work/config/cindervox/cindervox.conf"
in_root "cd $work && $env cindervox --extract docs.rar; echo exit status \$?"
in_root "diff -r $work/sample/docs $work/rar-out/docs && echo same trees" \
  || { echo "RESULT: the RAR extraction with libunrar5 failed"; exit 1; }
echo
echo "The root is $root (rm -rf it when done)."
