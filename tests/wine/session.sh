# A Wine session of its own for one test run, sourced by the test scripts:
# a fresh prefix (no window manager needed: Wine draws the frames), the
# Windows fonts that Wine ships, a given pixel density, and an Xvfb display.
# wine_session_start DPI; ...; wine_session_stop (also on EXIT).

# Wine 8 as packaged here has no preloader: its loader is a program fixed at
# 0x7d000000, and this kernel puts a program's heap anywhere in the GiB above
# it. Now and then (2 of 15,000 starts here) that heap lies over the 64 KiB
# Wine maps at 0x7ffe0000; that start ends with status 1 and says why only in
# a debug channel ("failed to map the shared user data"). So a test script
# runs again with address randomization off before anything else, and every
# Wine process it starts inherits that.
# wine_unrandomized "$0" "$@": at the top of a script that runs Wine.
wine_unrandomized() {
  [ -z "${ZUB_WINE_REEXEC:-}" ] || return 0
  wine_is_unrandomized $$ && return 0
  ZUB_WINE_REEXEC=1 exec setarch "$(uname -m)" -R bash "$@"
}

# True when process pid runs without address randomization (ADDR_NO_RANDOMIZE).
wine_is_unrandomized() {
  local flags
  flags=$(cat "/proc/$1/personality" 2>/dev/null) || return 1
  (( 0x$flags & 0x0040000 ))
}

wine_session_start() {
  local dpi=${1:-120}
  WINE_SCRATCH=$(mktemp -d /tmp/zubwine-XXXXXX)
  export WINEPREFIX="$WINE_SCRATCH/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp 9>"$WINE_SCRATCH/display" 2>/dev/null &
  WINE_XVFB=$!
  for _ in $(seq 50); do [ -s "$WINE_SCRATCH/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(cat "$WINE_SCRATCH/display")"
  timeout 120 wineboot -i >/dev/null 2>&1 || { echo "wineboot failed"; return 1; }
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
  cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null
  wine_set_dpi "$dpi"
}

# Takes effect for the programs started after it.
wine_set_dpi() {
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
  wineserver -k >/dev/null 2>&1; timeout 10 wineserver -w >/dev/null 2>&1
}

wine_session_stop() {
  [ -n "${WINE_SCRATCH:-}" ] || return 0
  wineserver -k >/dev/null 2>&1; timeout 10 wineserver -w >/dev/null 2>&1
  [ -n "${WINE_XVFB:-}" ] && kill "$WINE_XVFB" 2>/dev/null
  rm -rf "$WINE_SCRATCH"
  WINE_SCRATCH=""
}
