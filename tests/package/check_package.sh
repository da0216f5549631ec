#!/usr/bin/env bash
# Checks the three Debian packages as a user would meet them:
# - each one's contents and dependencies: no file in two packages, the program
#   without the emulator's library, the database's version its date;
# - lintian finds no error in any (its remarks are printed);
# - the three extracted together into a read-only root and run as an
#   unprivileged user (nobody)
#   with a home and runtime folder of its own, against the emulated device
#   (the extracted velmar-emu-run): the update completes and nothing is
#   written under the root;
# - a device node the user may not open gives the permission message, with
#   the installed rule's path, within the first discovery periods.
#   check_package.sh PROGRAM.deb DATABASE.deb DEVTOOLS.deb
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 PROGRAM.deb DATABASE.deb DEVTOOLS.deb" >&2; exit 2; }
deb=$(realpath "$1")
database_deb=$(realpath "$2")
devtools_deb=$(realpath "$3")
debs=("$deb" "$database_deb" "$devtools_deb")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
files_of() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}'; }

# --- contents --------------------------------------------------------------
# check_contents NAME PACKAGE PATH...: the package holds every PATH.
check_contents() {
  local name=$1 listing path missing=0
  listing=$(dpkg-deb -c "$2" | awk '{print $6}')
  shift 2
  for path in "$@"; do
    grep -qxF "$path" <<<"$listing" || { fail "$name lacks $path"; missing=1; }
  done
  [ $missing -eq 0 ] && pass "$name contents ($# paths)"
  if grep -E 'Velmar210DB\.(bin|dfu)$|connectTest|/Velmar210$' <<<"$listing"; then
    fail "$name holds working or settings files"
  fi
}
check_contents program "$deb" \
  ./usr/bin/DFUpdate_corvane ./usr/bin/velmar-db ./usr/bin/velmar-dfu \
  ./usr/share/velmar210/D2Ivuza.bmp \
  ./usr/share/velmar210/D2Ivuza@2x.bmp \
  ./usr/share/velmar210/DFUpdate_corvane.conf \
  ./usr/share/velmar210/Lang_FRA.Dll ./usr/share/velmar210/Lang_DUT.Dll \
  ./usr/share/velmar210/Lang_FIN.Dll ./usr/share/velmar210/Lang_SWD.Dll \
  ./usr/share/velmar210/Lang_SPN.Dll ./usr/share/velmar210/Lang_GER.Dll \
  ./usr/lib/udev/rules.d/70-velmar210.rules \
  ./usr/share/applications/com.example.velmar210.updater.desktop \
  ./usr/share/metainfo/com.example.velmar210.updater.metainfo.xml \
  ./usr/share/icons/hicolor/scalable/apps/velmar210.svg \
  ./usr/share/icons/hicolor/48x48/apps/velmar210.png \
  ./usr/share/icons/hicolor/256x256/apps/velmar210.png \
  ./usr/share/man/man1/DFUpdate_corvane.1.gz ./usr/share/man/man1/velmar-db.1.gz \
  ./usr/share/man/man1/velmar-dfu.1.gz \
  ./usr/share/bash-completion/completions/DFUpdate_corvane \
  ./usr/share/doc/velmar210-updater/copyright \
  ./usr/share/doc/velmar210-updater/README.Debian \
  ./usr/share/doc/velmar210-updater/changelog.gz
check_contents database "$database_deb" \
  ./usr/share/velmar210/Velmar210DB_E.txt ./usr/share/velmar210/Velmar210DB_E.txt.manifest \
  ./usr/share/doc/velmar210-database/copyright ./usr/share/doc/velmar210-database/changelog.gz
check_contents "development tools" "$devtools_deb" \
  ./usr/libexec/velmar210/velmar-emu-run ./usr/share/man/man1/velmar-emu-run.1.gz \
  ./usr/share/bash-completion/completions/velmar-emu-run \
  ./usr/share/doc/velmar210-updater-dev-tools/copyright \
  ./usr/share/doc/velmar210-updater-dev-tools/changelog.gz
# dpkg refuses to install two packages that hold the same file.
shared=$(for d in "${debs[@]}"; do files_of "$d"; done | sort | uniq -d)
[ -z "$shared" ] && pass "no file in two packages" || fail "files in two packages: $shared"
# The database lies in its package alone, the emulator in the tools alone.
grep -q 'Velmar210DB_E\.txt$\|velmar-emu-run' < <(files_of "$deb") &&
  fail "the program package holds the database or the emulator"
[ "$(files_of "$database_deb" | grep -vc '^\./usr/share/doc/')" -eq 2 ] ||
  fail "the database package holds more than the database: $(files_of "$database_deb")"

# --- dependencies ----------------------------------------------------------
field() { dpkg-deb -f "$1" "$2"; }
depends=$(field "$deb" Depends)
for lib in libqt6widgets6 libqt6core6 libusb-1.0-0 libwayland-client0 libc6; do
  grep -q "$lib" <<<"$depends" || fail "the program's Depends lacks $lib: $depends"
done
grep -qE '(^|, )velmar210-database($| |,)' <<<"$depends" ||
  fail "the program does not depend on velmar210-database: $depends"
# The window uses an interface of Qt's that holds within one Qt release.
grep -qE 'qt6-base-abi \(= [0-9.]+\)' <<<"$depends" ||
  fail "the program does not depend on the Qt release it was built with: $depends"
# Only the development tools need the emulator's library.
grep -q 'umockdev' <<<"$depends" && fail "the program depends on libumockdev: $depends"
pass "program Depends: $depends"
# Qt's Wayland platform is loaded at run time, so no library dependency names it.
recommends=$(field "$deb" Recommends)
grep -q 'qt6-wayland' <<<"$recommends" || fail "Recommends lacks qt6-wayland: $recommends"

devtools_depends=$(field "$devtools_deb" Depends)
program_version=$(field "$deb" Version)
grep -q 'libumockdev0' <<<"$devtools_depends" ||
  fail "the development tools' Depends lacks libumockdev0: $devtools_depends"
grep -qF "velmar210-updater (= $program_version)" <<<"$devtools_depends" ||
  fail "the development tools do not depend on this program: $devtools_depends"
pass "development tools Depends: $devtools_depends"

# The database: any architecture, no dependencies, version = the date of the
# file (what the updater reports as the database's date).
database_version=$(field "$database_deb" Version)
database_day=$(TZ=UTC dpkg-deb -c "$database_deb" | awk '$6 ~ /Velmar210DB_E\.txt$/ {print $4}')
[ "$(field "$database_deb" Architecture)" = all ] || fail "the database is not Architecture: all"
[ -z "$(field "$database_deb" Depends)" ] || fail "the database has dependencies"
if [[ $database_version =~ ^[0-9]{4}\.[0-9]{2}\.[0-9]{2}$ ]] &&
   [ "${database_version//./-}" = "$database_day" ]; then
  pass "database version $database_version, the file's date $database_day"
else
  fail "database version $database_version does not match the file's date $database_day"
fi

# --- lintian ---------------------------------------------------------------
if command -v lintian >/dev/null; then
  for d in "${debs[@]}"; do
    lint=$(lintian --tag-display-limit 0 "$d" 2>&1 | grep -v "running with root privileges" || true)
    [ -n "$lint" ] && echo "$lint"
    if grep -q '^E:' <<<"$lint"; then
      fail "lintian reports errors in $(basename "$d")"
    else
      pass "lintian: no errors in $(basename "$d")"
    fi
  done
else
  fail "lintian is not installed"
fi

# AppStream's own check of the metainfo, where the tool is present.
if command -v appstreamcli >/dev/null; then
  meta=$(mktemp -d)
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$meta" ./usr/share/metainfo ./usr/share/applications
  # Pedantic: every remark counts; the desktop entry is checked beside it.
  if check=$(appstreamcli validate --pedantic --no-net "$meta"/usr/share/metainfo/*.xml 2>&1); then
    pass "metainfo: appstreamcli validate --pedantic"
  else
    echo "$check"
    fail "the metainfo does not pass appstreamcli validate --pedantic"
  fi
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$meta"/usr/share/applications/*.desktop || fail "the desktop entry"
  fi
  rm -rf "$meta"
fi

# --- a read-only install run by an unprivileged user -------------------------
if [ "$(id -u)" -ne 0 ] || ! id nobody >/dev/null 2>&1 || ! command -v setpriv >/dev/null; then
  echo "skipped: the run as another user needs root, setpriv and the user nobody"
  [ $failures -eq 0 ] || exit 1
  exit 0
fi
top=$(mktemp -d /tmp/velmar-package-XXXXXX)
trap 'chmod -R u+w "$top" 2>/dev/null; rm -rf "$top"' EXIT
chmod 755 "$top"
root=$top/root
for d in "${debs[@]}"; do dpkg-deb -x "$d" "$root"; done
chmod -R a-w "$root"
snapshot() { (cd "$root" && find . -printf '%p %s %m %T@\n' | sort); }
before=$(snapshot)

group=$(id -gn nobody)
home=$top/home
run=$top/run
mkdir -m 700 "$home" "$run"
chown nobody:"$group" "$home" "$run"
as_nobody() {
  env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$run" LANG=C.UTF-8 \
    setpriv --reuid=nobody --regid="$group" --clear-groups -- "$@"
}
emu=$root/usr/libexec/velmar210/velmar-emu-run
updater=$root/usr/bin/DFUpdate_corvane

# The updater finds the database of the other package and names its date.
out=$(as_nobody timeout 20 "$updater" --console --version 2>&1) || true
if grep -qF "$root/usr/share/velmar210/Velmar210DB_E.txt (${database_version//./-}, " <<<"$out"; then
  pass "the updater uses the packaged database of ${database_version//./-}"
else
  echo "$out"
  fail "the updater does not name the packaged database of ${database_version//./-}"
fi

# The installed velmar-db finds the key and the database where the packages put them.
out=$(as_nobody timeout 20 "$root/usr/bin/velmar-db" check 2>&1) || true
# (A package of the synthetic sample, as CI makes, says so after the date.)
if grep -qE "Velmar210DB_E\.txt: encrypted camera database of ${database_version//./-}( \(the synthetic sample\))?," <<<"$out" &&
   grep -qF "proven whole by its manifest" <<<"$out"; then
  pass "the installed velmar-db checks the packaged database with the installed key"
else
  echo "$out"
  fail "the installed velmar-db does not check the packaged database"
fi

out=$(as_nobody timeout 180 "$emu" -- "$updater" --console --once 2>&1) && status=0 || status=$?
if [ $status -eq 0 ] && grep -q "Download complete." <<<"$out"; then
  pass "the extracted updater, run as nobody, completed an update"
elif grep -q "cannot create a umockdev testbed\|umockdev" <<<"$out" && [ $status -eq 125 ]; then
  echo "skipped: umockdev cannot make a testbed here: $out"
else
  echo "$out"
  fail "the update as nobody ended with $status"
fi
[ "$(snapshot)" = "$before" ] && pass "nothing changed under the read-only root" ||
  fail "files under the root changed: $(diff <(echo "$before") <(snapshot) | head)"
if find "$home" "$run" -name 'Velmar210DB.*' -o -name 'connectTest*' -o -name 'Date*' | grep -q .; then
  fail "working files were left behind: $(find "$home" "$run")"
fi

# --- permission message ----------------------------------------------------
# The console runs until it is interrupted; three seconds are several
# discovery periods of 500 ms.
# Each line is stamped with the milliseconds since the start, for the report.
stamp() {
  local start=${EPOCHREALTIME/./} line
  while IFS= read -r line; do
    echo "$(((${EPOCHREALTIME/./} - start) / 1000)) $line"
  done
}
out=$(as_nobody timeout -s INT 3 "$emu" --no-access -- "$updater" --console 2>&1 | stamp) || true
if grep -q "No permission to open the Velmar210." <<<"$out" &&
   grep -qF "$root/usr/lib/udev/rules.d/70-velmar210.rules" <<<"$out"; then
  connect=$(awk '/Connect the Velmar210\./ {print $1; exit}' <<<"$out")
  shown=$(awk '/No permission to open the Velmar210\./ {print $1; exit}' <<<"$out")
  pass "an unopenable device gives the permission message with the installed rule's path" \
    "(${shown} ms after the start, $((shown - connect)) ms after \"Connect the Velmar210.\")"
else
  echo "$out"
  fail "no permission message for an unopenable device"
fi

[ $failures -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "package checks passed"
