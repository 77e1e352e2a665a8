#!/usr/bin/env bash
# The Debian package end to end, as root: build it, inspect it, install it with dpkg, run the
# installed programs in a temporary home, and remove it again. scripts/test runs this after the
# CTest runs. It never replaces an installation: it refuses to start while a pallisto package
# is installed, and the package it installs is removed however the stage ends.
# Usage: tests/package/check_package.sh [LOG_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
logs=${1:-$root/build/test-logs}
mkdir -p "$logs"
SECONDS=0

fail() {
  echo "package: $*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || fail "must run as root (it installs and removes the package)"

# One package stage at a time on a machine: a second one waits here rather than finding the
# first one's package installed.
mkdir -p /run/lock
exec 9>/run/lock/pallisto-package-test.lock
flock 9

state=$(dpkg-query -W -f='${db:Status-Status}' pallisto 2>/dev/null || true)
case $state in
  '' | not-installed) ;;
  *) fail "a pallisto package is already here ($state); this test never replaces one" ;;
esac

work=$(mktemp -d /tmp/pallisto-package.XXXXXX)
installed=no

# dpkg, waiting while another package manager holds its lock.
dpkg_waiting() {
  local out tries=0
  until out=$(dpkg "$@" 2>&1); do
    case $out in
      *locked*) ;;
      *)
        echo "$out" >&2
        return 1
        ;;
    esac
    tries=$((tries + 1))
    [ "$tries" -lt 120 ] || {
      echo "$out" >&2
      return 1
    }
    sleep 5
  done
  echo "$out"
}

# Removes the package and checks that none of its paths outlived it, except folders that were
# there before it came (listed in $work/existing).
remove_package() {
  installed=no
  dpkg_waiting -r pallisto >"$logs/package-remove.log" || {
    echo "package: dpkg -r pallisto failed (log: $logs/package-remove.log)" >&2
    return 1
  }
  local left=()
  while IFS= read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then
      grep -qxF -- "$path" "$work/existing" || left+=("$path")
    fi
  done <"$work/paths"
  [ ${#left[@]} -eq 0 ] || {
    printf 'package: left behind after dpkg -r: %s\n' "${left[@]}" >&2
    return 1
  }
}

finish() {
  local status=$?
  if [ "$installed" = yes ]; then
    remove_package || status=1
  fi
  rm -rf "$work"
  if [ "$status" -eq 0 ]; then
    echo "package: passed in ${SECONDS} s"
  else
    echo "package: FAILED (status $status)" >&2
  fi
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT TERM

# Build.
deb=$("$root/scripts/package" 2>"$logs/package-build.log") ||
  fail "building the package failed (log: $logs/package-build.log)"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$root/build/package/CMakeCache.txt")
echo "package: $deb ($(stat -c %s "$deb") bytes)"

# Layout and fields.
[ "$(dpkg-deb -f "$deb" Package)" = pallisto ] || fail "the package is not named pallisto"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] ||
  fail "the package's version is not the project version $version"
dpkg-deb -c "$deb" | awk '{ print $6 }' >"$work/contents"
outside=$(grep -v -e '^\./$' -e '^\./usr/' "$work/contents" || true)
[ -z "$outside" ] || fail "paths outside /usr: $outside"
sed -e 's|^\./|/|' -e 's|/$||' -e '/^$/d' "$work/contents" >"$work/paths"

dpkg-deb -x "$deb" "$work/tree"
app=no
[ -f "$work/tree/usr/bin/pallisto" ] && app=yes
python3 "$root/tests/install/check_layout.py" --root "$work/tree" --version "$version" \
  --app "$app" --screenshots "$root/docs/screenshots"

depends=$(dpkg-deb -f "$deb" Depends)
echo "package: Depends: $depends"
needed=(libicu libssl3 hicolor-icon-theme)
[ "$app" = yes ] && needed+=(libqt6core6 libqt6widgets6 libqt6svg6)
for name in "${needed[@]}"; do
  [[ ", $depends" == *", $name"* ]] || fail "Depends does not name $name"
done

# Install; note which of its folders were there before, so that removal can be checked.
while IFS= read -r path; do
  if [ -e "$path" ]; then echo "$path"; fi
done <"$work/paths" >"$work/existing"
installed=yes
dpkg_waiting -i "$deb" >"$logs/package-install.log" ||
  fail "dpkg -i failed (log: $logs/package-install.log)"

dpkg -L pallisto >"$logs/package-files.log"
while IFS= read -r path; do
  if [ -f "$path" ]; then echo "${path#/}"; fi
done <"$logs/package-files.log" | sort >"$work/listed"
(cd "$work/tree" && find . -type f | sed 's|^\./||' | sort) >"$work/shipped"
diff -u "$work/shipped" "$work/listed" >&2 || fail "dpkg -L differs from the package's files"

# The installed programs, with a home and XDG folders of their own.
home=$work/home
mkdir -p "$home/config" "$home/data" "$home/cache" "$home/runtime" "$home/Downloads" "$home/Sorted"
chmod 700 "$home/runtime"
run=(env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$home" XDG_CONFIG_HOME="$home/config"
  XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime")

[ "$("${run[@]}" /usr/bin/pallisto-cli --version)" = "pallisto-cli $version" ] ||
  fail "pallisto-cli --version does not say $version"
for name in report.pdf holiday.jpg song.mp3 backup.zip notes.txt setup.deb; do
  echo "$name" >"$home/Downloads/$name"
done
"${run[@]}" /usr/bin/pallisto-cli scan "$home/Downloads" --dest "$home/Sorted" --quiet \
  >"$logs/package-scan.log" 2>&1 || fail "pallisto-cli scan failed (log: $logs/package-scan.log)"
for file in manifest.csv plan.csv; do
  [ -s "$home/data/pallisto/$file" ] || fail "the scan wrote no $file in the XDG work folder"
done

if [ "$app" = yes ]; then
  "${run[@]}" /usr/bin/pallisto --version | grep -qF "$version" ||
    fail "pallisto --version does not say $version"
  "${run[@]}" xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \
    "$root/tests/package/window_check.sh" /usr/bin/pallisto \
    /usr/share/applications/org.pallisto.Pallisto.desktop "$logs/package-window.png" \
    2> >(grep -v 'Failed to set fd limit' >&2)
else
  echo "package: no desktop program in this build; its window checks are skipped"
fi

# The validators once more, on the files where menus and software centres read them.
if ! out=$(desktop-file-validate /usr/share/applications/org.pallisto.Pallisto.desktop 2>&1) ||
  [ -n "$out" ]; then
  fail "desktop-file-validate on the installed entry: $out"
fi
appstreamcli validate --no-net --strict /usr/share/metainfo/org.pallisto.Pallisto.metainfo.xml \
  >"$logs/package-appstream.log" 2>&1 ||
  fail "appstreamcli on the installed file (log: $logs/package-appstream.log)"

# The watch units where the user manager reads them; the service names the tool without a
# folder, which the manager's own search path finds as the installed /usr/bin/pallisto-cli.
if ! out=$("${run[@]}" systemd-analyze verify --user --man=no pallisto-watch@tmp-Downloads.path \
  pallisto-watch@tmp-Downloads.service pallisto-watch@tmp-Downloads.timer \
  pallisto-watch-notice@tmp-Downloads.service 2>&1) || [ -n "$out" ]; then
  fail "systemd-analyze verify on the installed watch units: $out"
fi

remove_package
