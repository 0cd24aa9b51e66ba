#!/usr/bin/env bash
# shellcheck disable=SC2317  # the small predicates below are called through poll
# The installed program: `cmake --install` of the build tree the binary comes
# from, into a temporary prefix and into a DESTDIR staging tree. Checks that
# every file lands in its standard place (program, resources, web extension,
# launcher entry, icons), that the installed program answers --self-test, and
# that it starts and takes its pages and its web extension from the prefix -
# with the source tree's resources and the build tree's extension hidden when
# the system lets a private mount namespace do that.
#
# usage: bash test_install.sh <path-to-brevalo> <output-dir>
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SOURCE=$(cd "$HERE/../.." && pwd)
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$HERE/lib.sh"

APP_ID=com.brevalo.Brevalo
EXTENSION=libbrevalo-web-extension.so
STEP=60
e2e_begin --without-demo "$@"
BUILD=$(dirname "$BIN")
[[ -f $BUILD/cmake_install.cmake ]] || e2e_abort "$BUILD is not a CMake build tree"
LIBDIR=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
LIBDIR=${LIBDIR:-lib}
unset BREVALO_WEB_EXTENSIONS

# install <log-name> [env...]: cmake --install of the build tree with the
# given environment and arguments after "--".
install_tree() {
  local name=$1
  shift
  e2e_run "$STEP" "$E2E_OUT/$E2E_NAME-$name.log" "$E2E_OUT/$E2E_NAME-$name.err" "$@"
  if ((E2E_STATUS != 0)); then
    fail "$name: cmake --install exited with $E2E_STATUS: $(tail -n 5 "$E2E_OUT/$E2E_NAME-$name.err")"
    return 1
  fi
}

PREFIX=$E2E_ROOT/prefix
install_tree install cmake --install "$BUILD" --prefix "$PREFIX" || exit 1
STAGE=$E2E_ROOT/stage
STAGED_PREFIX=/opt/brevalo-e2e
install_tree install-destdir env DESTDIR="$STAGE" \
  cmake --install "$BUILD" --prefix "$STAGED_PREFIX" || exit 1

# --- Where the files go --------------------------------------------------------
# layout_errors <root>: prints one line per file missing from or wrong in an
# installed tree.
layout_errors() {
  local root=$1 rel
  [[ -x $root/bin/brevalo ]] || echo "no executable bin/brevalo"
  [[ -f $root/$LIBDIR/brevalo/web-extensions/$EXTENSION ]] ||
    echo "no $LIBDIR/brevalo/web-extensions/$EXTENSION"
  # Every resource of the source tree, byte for byte, except the launcher
  # entry, the icons and the metainfo, which have places of their own, and
  # the screenshots, which are published, not installed.
  while IFS= read -r rel; do
    cmp -s "$SOURCE/resources/$rel" "$root/share/brevalo/$rel" ||
      echo "share/brevalo/$rel missing or different from resources/$rel"
  done < <(cd "$SOURCE/resources" && find . -type f ! -name '*.desktop' ! -name '*.metainfo.xml' \
    ! -path './icons/*' ! -path './screenshots/*' -printf '%P\n')
  cmp -s "$SOURCE/resources/$APP_ID.metainfo.xml" "$root/share/metainfo/$APP_ID.metainfo.xml" ||
    echo "share/metainfo/$APP_ID.metainfo.xml missing or different from resources/"
  [[ -f $root/share/applications/$APP_ID.desktop ]] ||
    echo "no share/applications/$APP_ID.desktop"
  [[ -f $root/share/icons/hicolor/scalable/apps/$APP_ID.svg ]] ||
    echo "no share/icons/hicolor/scalable/apps/$APP_ID.svg"
  # A bitmap icon must be as large as the directory it sits in says.
  local png size found=0
  for png in "$root"/share/icons/hicolor/*/apps/"$APP_ID".png; do
    [[ -f $png ]] || continue
    found=1
    size=$(basename "$(dirname "$(dirname "$png")")")
    [[ $(identify -format '%wx%h' "$png" 2>/dev/null) == "$size" ]] ||
      echo "${png#"$root"/} is $(identify -format '%wx%h' "$png" 2>/dev/null), not $size"
  done
  ((found)) || echo "no share/icons/hicolor/<size>/apps/$APP_ID.png"
  # No run path into the build tree: the installed program must not load
  # anything from there.
  local elf
  for elf in "$root/bin/brevalo" "$root/$LIBDIR/brevalo/web-extensions/$EXTENSION"; do
    [[ -f $elf ]] || continue
    if readelf -d "$elf" 2>/dev/null | grep -E 'R(UN)?PATH' | grep -qF -e "$BUILD" -e "$SOURCE"; then
      echo "${elf#"$root"/} has a run path into the build or source tree"
    fi
  done
}

for tree in "prefix:$PREFIX" "DESTDIR staging:$STAGE$STAGED_PREFIX"; do
  label=${tree%%:*}
  root=${tree#*:}
  errors=$(layout_errors "$root")
  if [[ -z $errors ]]; then
    pass "$label: program, resources, web extension, launcher entry, icons and metainfo in their places"
  else
    while IFS= read -r line; do fail "$label: $line"; done <<<"$errors"
  fi
done
outside=$(find "$STAGE" ! -type d ! -path "$STAGE$STAGED_PREFIX/*" -printf '%P ' | head -c 300)
if [[ -z $outside ]]; then
  pass "DESTDIR staging: every file went under \$DESTDIR$STAGED_PREFIX"
else
  fail "DESTDIR staging: files outside the prefix: $outside"
fi

desktop=$PREFIX/share/applications/$APP_ID.desktop
if [[ -f $desktop ]]; then
  exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop" | head -n 1)
  icon_name=$(sed -n 's/^Icon=//p' "$desktop" | head -n 1)
  if [[ $(basename "$exec_name") == brevalo && $icon_name == "$APP_ID" ]]; then
    pass "launcher entry: Exec runs brevalo, Icon names the installed icon $APP_ID"
  else
    fail "launcher entry: Exec=$exec_name Icon=$icon_name"
  fi
  if command -v desktop-file-validate >/dev/null; then
    if report=$(desktop-file-validate "$desktop" 2>&1) && [[ -z $report ]]; then
      pass "launcher entry: desktop-file-validate reports nothing"
    else
      fail "launcher entry: desktop-file-validate: $report"
    fi
  else
    e2e_note "desktop-file-validate is not installed; the entry was not validated"
  fi
fi

# --- The installed program answers the self-test ---------------------------------
for tree in "prefix:$PREFIX" "DESTDIR staging:$STAGE$STAGED_PREFIX"; do
  label=${tree%%:*}
  e2e_run 20 "$E2E_ROOT/self-test.out" "$E2E_ROOT/self-test.err" "${tree#*:}/bin/brevalo" --self-test
  if ((E2E_STATUS == 0)) && [[ $(<"$E2E_ROOT/self-test.out") == "Routing checks passed" ]]; then
    pass "$label: the installed program passes --self-test"
  else
    fail "$label: --self-test exited with $E2E_STATUS: $(head -c 300 "$E2E_ROOT/self-test.err")"
  fi
done

# --- The installed program starts from the prefix -----------------------------
# In a private mount namespace the source tree's resources and the build tree's
# extension are covered by empty directories, so a program that still looked
# there would find nothing. Without the right to make one (not root), the log
# lines and the web process's mappings below still show where it read from.
HIDE=()
HIDDEN=""
if unshare -m --propagation private true 2>/dev/null; then
  HIDDEN=" (source resources and build-tree extension hidden)"
  # shellcheck disable=SC2016  # expanded by the inner shell
  HIDE=(unshare -m --propagation private bash -c
    'mount -t tmpfs none "$1" && mount -t tmpfs none "$2" && shift 2 && exec "$@"' hide
    "$SOURCE/resources" "$BUILD/web-extensions")
else
  e2e_note "cannot make a private mount namespace; the source and build trees stay visible"
fi
e2e_start_app run "${HIDE[@]}" "$PREFIX/bin/brevalo"
if wait_for_log "page finished: file://${PREFIX//./\\.}/share/brevalo/home\.html" "$STEP"; then
  pass "the installed app loaded home.html from $PREFIX/share/brevalo$HIDDEN"
else
  fail "the installed app did not load home.html from the prefix: $(grep -m 3 -E 'page finished|resources from|missing' "$E2E_APP_LOG")"
  e2e_finish
fi
if grep -qF "web extensions from $PREFIX/$LIBDIR/brevalo/web-extensions" "$E2E_APP_LOG"; then
  pass "the installed app points WebKit at the web extension directory of the prefix"
else
  fail "the installed app chose another web extension directory: $(grep -m 1 'web extensions' "$E2E_APP_LOG")"
fi
# web_process_maps_extension: a web process of the app has the installed
# module mapped.
web_process_maps_extension() {
  local pid
  while read -r pid; do
    [[ $(cat "/proc/$pid/comm" 2>/dev/null) == WebKitWebProces* ]] || continue
    grep -qF "$PREFIX/$LIBDIR/brevalo/web-extensions/$EXTENSION" "/proc/$pid/maps" 2>/dev/null &&
      return 0
  done < <(e2e_tree "$E2E_APP_PID")
  return 1
}
if poll "$STEP" web_process_maps_extension; then
  pass "the web process loaded $EXTENSION from the prefix$HIDDEN"
else
  fail "no web process of the app has $PREFIX/$LIBDIR/brevalo/web-extensions/$EXTENSION mapped"
fi
if wait_for_painted "$STEP" && screenshot install-home; then
  pass "screenshot of the installed app saved as $E2E_OUT/install-home.png"
else
  fail "the installed app's home page was not drawn"
fi
how=$(e2e_quit_app "$APP_ID")
if e2e_wait_exit "$E2E_APP_PID" 20 && ((E2E_STATUS == 0)); then
  pass "the installed app quit ($how) with status 0"
else
  fail "the installed app did not quit cleanly ($how): status ${E2E_STATUS:-still running}"
fi

e2e_finish
