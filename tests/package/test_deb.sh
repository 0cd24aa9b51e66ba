#!/usr/bin/env bash
# The Debian package as cpack makes it from a build tree: its control fields
# (name, version, architecture, a Depends line computed from the linked
# libraries), its file list, whether apt could install it on this machine,
# and the tree it unpacks to, whose program must run and take its pages and
# its web extension from that tree. Nothing is installed into the system:
# the package is unpacked with dpkg-deb -x into a temporary directory.
# lintian, when installed, lints the package; its findings are printed and
# do not fail the test.
#
# usage: bash test_deb.sh <build-dir> <source-dir> <version> <app-id>
set -uo pipefail

BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
VERSION=$3
APP_ID=$4
EXTENSION=libbrevalo-web-extension.so

FAILS=0
pass() { echo "PASS: $*"; }
fail() {
  echo "FAIL: $*"
  FAILS=$((FAILS + 1))
}
note() { echo "note: $*"; }
finish() {
  if ((FAILS)); then
    echo "$FAILS check(s) failed"
    exit 1
  fi
  exit 0
}

TMP=$(mktemp -d)
APP_PGID=""
# shellcheck disable=SC2317  # run by the trap below
cleanup() {
  [[ -n $APP_PGID ]] && kill -TERM -- "-$APP_PGID" 2>/dev/null
  rm -rf "$TMP"
}
trap cleanup EXIT

ARCH=$(dpkg --print-architecture)
LIBDIR=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
LIBDIR=${LIBDIR:-lib}

# --- Building it --------------------------------------------------------------
if ! cpack --config "$BUILD/CPackConfig.cmake" -G DEB -B "$TMP/out" >"$TMP/cpack.log" 2>&1; then
  fail "cpack -G DEB failed: $(tail -n 20 "$TMP/cpack.log")"
  finish
fi
DEB=$TMP/out/brevalo_${VERSION}_${ARCH}.deb
if [[ -f $DEB ]]; then
  pass "cpack made $(basename "$DEB")"
else
  fail "no brevalo_${VERSION}_${ARCH}.deb; cpack made: $(cd "$TMP/out" && ls -- *.deb 2>/dev/null)"
  finish
fi

# --- Control fields -------------------------------------------------------------
field() { dpkg-deb --field "$DEB" "$1"; }
echo "--- dpkg-deb --info"
dpkg-deb --info "$DEB"
echo "---"
for expected in "Package=brevalo" "Version=$VERSION" "Architecture=$ARCH" "Section=net" \
  "Priority=optional" "Homepage=https://app.brevalo.com.tr/"; do
  name=${expected%%=*}
  value=$(field "$name")
  if [[ $value == "${expected#*=}" ]]; then
    pass "$name: $value"
  else
    fail "$name is '$value', expected '${expected#*=}'"
  fi
done
for name in Maintainer Description; do
  if [[ -n $(field "$name") ]]; then
    pass "$name: $(field "$name" | head -n 1)"
  else
    fail "no $name"
  fi
done

DEPENDS=$(field Depends)
if [[ -n $DEPENDS ]]; then
  pass "Depends: $DEPENDS"
else
  fail "Depends is empty: the dependencies were not computed (cpack needs dpkg-shlibdeps from dpkg-dev, and file)"
fi
if grep -qE -- '-dev( |,|$)' <<<"$DEPENDS"; then
  fail "Depends names a development package: $DEPENDS"
fi
# A Secret Service to keep the sessions in, and the crypto plugins without
# which KWallet's Secret Service refuses every call.
RECOMMENDS=$(field Recommends)
for wanted in "gnome-keyring | keepassxc" "libqca-qt5-2-plugins"; do
  if [[ ", $RECOMMENDS," == *", $wanted,"* ]]; then
    pass "Recommends $wanted"
  else
    fail "Recommends lacks '$wanted': $RECOMMENDS"
  fi
done
# (Each listing is read whole before it is searched: with pipefail, a grep -q
# that stops reading early would fail the pipe it ends.)
control_files=$(dpkg-deb --ctrl-tarfile "$DEB" | tar -t)
if grep -qx './md5sums' <<<"$control_files"; then
  pass "the package carries md5sums of its files"
else
  fail "no md5sums in the control archive"
fi

# --- File list -------------------------------------------------------------------
dpkg-deb --contents "$DEB" >"$TMP/contents"
awk '{ print $6 }' "$TMP/contents" | sed 's|^\./|/|; s|/$||' >"$TMP/paths"
expected=(
  /usr/bin/brevalo
  "/usr/$LIBDIR/brevalo/web-extensions/$EXTENSION"
  "/usr/share/applications/$APP_ID.desktop"
  "/usr/share/metainfo/$APP_ID.metainfo.xml"
  /usr/share/doc/brevalo/copyright
  /usr/share/doc/brevalo/changelog.gz
  /usr/share/man/man1/brevalo.1.gz
)
while IFS= read -r rel; do
  expected+=("/usr/share/brevalo/$rel")
done < <(cd "$SOURCE/resources" && find . -type f ! -name '*.desktop' ! -name '*.metainfo.xml' \
  ! -path './icons/*' ! -path './screenshots/*' -printf '%P\n')
while IFS= read -r rel; do
  expected+=("/usr/share/icons/$rel")
done < <(cd "$SOURCE/resources/icons" && find . -type f -printf '%P\n')
missing=()
for path in "${expected[@]}"; do
  grep -qxF "$path" "$TMP/paths" || missing+=("$path")
done
if ((${#missing[@]} == 0)); then
  pass "the package holds the program, web extension, ${#expected[@]} files in all (resources, launcher entry, icons, metainfo, copyright, changelog, manual page)"
else
  fail "missing from the package: ${missing[*]}"
fi
misplaced=$(grep -vE '^/usr(/|$)|^$' "$TMP/paths"
  grep -E '^/usr/share/brevalo/(screenshots|.*\.metainfo\.xml)' "$TMP/paths")
if [[ -z $misplaced ]]; then
  pass "every file is under /usr, nothing of the source tree's publishing material among the pages"
else
  fail "files that do not belong where they are: $(tr '\n' ' ' <<<"$misplaced")"
fi
owners=$(awk '$2 != "root/root" { print $6 " " $2 }' "$TMP/contents")
writable=$(awk '$1 ~ /^.{8}w/ { print $6 }' "$TMP/contents")
if [[ -z $owners && -z $writable ]]; then
  pass "every entry is owned by root/root and none is writable by others"
else
  fail "ownership or modes: $(tr '\n' ' ' <<<"$owners $writable")"
fi

# --- apt could install it here ------------------------------------------------------
if apt-get install --simulate --no-install-recommends "$DEB" >"$TMP/apt.log" 2>&1; then
  pass "apt-get install --simulate resolves its dependencies: $(grep -cE '^Inst ' "$TMP/apt.log") package(s) to install ($(grep -oE '^Inst [^ ]+' "$TMP/apt.log" | cut -d' ' -f2 | tr '\n' ' '))"
else
  fail "apt-get install --simulate refused it: $(grep -E '^E:|Depends|unmet' "$TMP/apt.log" | head -n 10)"
fi

# --- The unpacked tree ----------------------------------------------------------------
ROOT=$TMP/root
dpkg-deb -x "$DEB" "$ROOT"
differs=()
for path in "${expected[@]}"; do
  case $path in
  /usr/share/brevalo/*) from=$SOURCE/resources/${path#/usr/share/brevalo/} ;;
  /usr/share/icons/*) from=$SOURCE/resources/icons/${path#/usr/share/icons/} ;;
  /usr/share/applications/* | /usr/share/metainfo/*) from=$SOURCE/resources/$(basename "$path") ;;
  /usr/share/doc/brevalo/copyright) from=$SOURCE/packaging/copyright ;;
  *) continue ;;
  esac
  cmp -s "$from" "$ROOT$path" || differs+=("$path")
done
if ((${#differs[@]} == 0)); then
  pass "resources, launcher entry, icons, metainfo and copyright are byte for byte the source tree's"
else
  fail "different from the source tree: ${differs[*]}"
fi
# The md5sums file must describe the files as packed, also after the
# staging tree was changed once more before packing.
dpkg-deb -e "$DEB" "$TMP/control"
if mismatches=$(cd "$ROOT" && md5sum --check --quiet "$TMP/control/md5sums" 2>&1); then
  pass "every file matches its md5sums entry"
else
  fail "md5sums do not match the files: $mismatches"
fi
zcat "$ROOT/usr/share/doc/brevalo/changelog.gz" >"$TMP/changelog"
changelog_version=$(dpkg-parsechangelog -l "$TMP/changelog" -S Version 2>&1)
if [[ $changelog_version == "$VERSION" ]]; then
  pass "the changelog's newest entry is $VERSION"
else
  fail "the changelog's newest entry is '$changelog_version', the package is $VERSION"
fi

for elf in "$ROOT/usr/bin/brevalo" "$ROOT/usr/$LIBDIR/brevalo/web-extensions/$EXTENSION"; do
  rel=${elf#"$ROOT"}
  [[ -f $elf ]] || continue
  problems=()
  sections=$(readelf -S "$elf" 2>/dev/null)
  grep -qE '\.debug_(info|line)' <<<"$sections" && problems+=("carries debug information (not stripped)")
  grep -qF ' .comment ' <<<"$sections" && problems+=("carries the compiler's .comment section")
  run_paths=$(readelf -d "$elf" 2>/dev/null | grep -E 'R(UN)?PATH')
  if grep -qF -e "$BUILD" -e "$SOURCE" <<<"$run_paths"; then
    problems+=("has a run path into the build or source tree")
  fi
  unresolved=$(ldd "$elf" 2>&1 | grep 'not found' | tr -s ' \t' ' ')
  [[ -n $unresolved ]] && problems+=("links libraries this machine lacks:$unresolved")
  if ((${#problems[@]} == 0)); then
    pass "$rel: stripped (no debug information, no .comment), no run path into the build, every library found"
  else
    fail "$rel: ${problems[*]}"
  fi
done

# Every library the unpacked binaries need must come back as a dependency,
# the main ones by name: a Depends line written by hand or computed from the
# wrong files would miss some.
depends_names=$(sed -E 's/ \([^)]*\)//g; s/ *\| */\n/g; s/, */\n/g' <<<"$DEPENDS")
# owner_of <library path>: the package that installed it. dpkg knows a file
# by the path its package ships, which on a merged /usr may be /lib/... or
# /usr/lib/..., and the soname is often a symbolic link it ships too.
owner_of() {
  local path=$1 real candidate found
  real=$(readlink -f "$path")
  for candidate in "$path" "${path#/usr}" "/usr${path#/usr}" \
    "$(dirname "$real")/$(basename "$path")" "${real#/usr}" "$real"; do
    found=$(dpkg -S "$candidate" 2>/dev/null) || continue
    found=${found%%$'\n'*}
    echo "${found%%:*}"
    return 0
  done
  echo "(no package owns $path)"
}
undeclared=()
for elf in "$ROOT/usr/bin/brevalo" "$ROOT/usr/$LIBDIR/brevalo/web-extensions/$EXTENSION"; do
  [[ -f $elf ]] || continue
  needed=$(readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
  while read -r soname path; do
    owner=$(owner_of "$path")
    grep -qxF "$owner" <<<"$depends_names" || undeclared+=("$soname:$owner")
  done < <(ldd "$elf" | awk -v needed="$needed" '
    BEGIN { n = split(needed, list, " "); for (i = 1; i <= n; i++) want[list[i]] = 1 }
    $2 == "=>" && ($1 in want) { print $1, $3 }')
done
for package in libwebkit2gtk-4.1-0 libgtk-3-0 libsoup-3.0-0 libsecret-1-0 libayatana-appindicator3-1; do
  grep -qxF "$package" <<<"$depends_names" || undeclared+=("$package")
done
if [[ -n $DEPENDS && ${#undeclared[@]} -eq 0 ]]; then
  pass "Depends names the package of every library the program and its web extension need"
else
  fail "Depends lacks ${undeclared[*]}"
fi

self_test=$("$ROOT/usr/bin/brevalo" --self-test 2>"$TMP/self-test.err")
status=$?
if ((status == 0)) && [[ $self_test == "Routing checks passed" ]]; then
  pass "the unpacked program passes --self-test"
else
  fail "the unpacked program's --self-test exited with $status: $self_test $(head -c 300 "$TMP/self-test.err")"
fi

# The unpacked program on a private X server and session bus, with a private
# home: it must take its pages and its web extension from the unpacked tree.
# Its debug log is read as it is written, up to the home page's load.
# The X server is started with -displayfd (with_display.sh): tests run side
# by side never race for a display number.
if command -v Xvfb >/dev/null && command -v dbus-run-session >/dev/null; then
  mkdir -p "$TMP/home"
  mkfifo "$TMP/app.pipe"
  HOME=$TMP/home XDG_CONFIG_HOME=$TMP/home/.config XDG_DATA_HOME=$TMP/home/.local/share \
    XDG_CACHE_HOME=$TMP/home/.cache G_MESSAGES_DEBUG=Brevalo \
    setsid bash "$SOURCE/tests/integration/with_display.sh" \
    "$ROOT/usr/bin/brevalo" >"$TMP/app.pipe" 2>&1 </dev/null &
  APP_PGID=$!
  resources="" extensions="" loaded=""
  # The read time-out only ends a run whose program never gets that far.
  while IFS= read -r -t 120 line; do
    echo "$line" >>"$TMP/app.log"
    case $line in
    *"resources from "*) resources=${line##*resources from } ;;
    *"web extensions from "*) extensions=${line##*web extensions from } ;;
    *"page finished: file://"*home.html*)
      loaded=${line##*page finished: file://}
      break
      ;;
    esac
  done <"$TMP/app.pipe"
  kill -TERM -- "-$APP_PGID" 2>/dev/null
  wait "$APP_PGID" 2>/dev/null
  APP_PGID=""
  if [[ $resources == "$ROOT/usr/share/brevalo" && $loaded == "$ROOT/usr/share/brevalo/home.html" ]]; then
    pass "the unpacked app loaded home.html from $ROOT/usr/share/brevalo"
  else
    fail "the unpacked app took resources from '$resources' and loaded '$loaded': $(tail -n 5 "$TMP/app.log" 2>/dev/null)"
  fi
  if [[ $extensions == "$ROOT/usr/$LIBDIR/brevalo/web-extensions" ]]; then
    pass "the unpacked app points WebKit at $ROOT/usr/$LIBDIR/brevalo/web-extensions"
  else
    fail "the unpacked app chose the web extension directory '$extensions'"
  fi
else
  fail "Xvfb or dbus-run-session is missing (bash scripts/setup.sh); the unpacked app was not started"
fi

# --- lintian ------------------------------------------------------------------------
if command -v lintian >/dev/null; then
  echo "--- lintian findings (reported, not failing the test)"
  lintian --display-info --allow-root --tag-display-limit 0 "$DEB" 2>&1 | sed 's/^/lintian: /'
  echo "---"
else
  note "lintian is not installed; the package was not linted"
fi

finish
