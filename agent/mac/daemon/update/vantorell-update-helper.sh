#!/bin/sh
# vantorell-update-helper PKG_PATH EXPECTED_SHA256 TARGET
#
# Installs a verified daemon update package and records one result for the
# daemon's next sync. Started by the daemon (LaunchInstallerHelper) in a
# session of its own with a minimal environment: PATH, and VANTORELL_ROOT /
# ORVANE_PACKAGE_KEYS_DIR when the daemon has them. It never stops, starts or
# restores the daemon; every failure ends in the result file instead.
#
# Exit: 0 installed, 1 failed (result written), 2 the result or the lock
# owner could not be written, 99 the lock stayed held by another helper.

set -u
umask 077

PKG_PATH="${1:-}"
EXPECTED_SHA256="${2:-}"
TARGET="${3:-}"

ROOT_PREFIX="${VANTORELL_ROOT:-/}"
ROOT_PREFIX="${ROOT_PREFIX%/}"
case "$0" in
  /*) BIN_DIR="${0%/*}" ;;
  *) exit 2 ;;
esac

BUNDLE_ROOT="$ROOT_PREFIX/Applications/Orvane.app"
STATE_ROOT="$ROOT_PREFIX/Library/Application Support/Orvane"
RESULT_FILE="$STATE_ROOT/last_update_result.json"
RESULT_TMP="$RESULT_FILE.tmp"
LOG="$ROOT_PREFIX/var/log/vantorell-update.log"
PKG_ID="com.brantova.orvane.didizode"
TEAM_ID="Q8MD4T7HXN"
KEYS_DIR="${ORVANE_PACKAGE_KEYS_DIR:-$STATE_ROOT/PackageKeys}"
LOCK_DIR="$STATE_ROOT/update.lock.d"
LOCK_OWNER="$LOCK_DIR/owner"
LOCK_RECOVER="$LOCK_DIR.recover"
SE_PLIST="$BUNDLE_ROOT/Contents/Library/SystemExtensions/com.brantova.orvane.es.systemextension/Contents/Info.plist"
CONSOLE="$ROOT_PREFIX/dev/console"
# Tests shorten the lock wait; the daemon never sets these.
LOCK_WAIT_SECONDS="${VANTORELL_UPDATE_LOCK_WAIT_SECONDS:-600}"
LOCK_POLL_SECONDS="${VANTORELL_UPDATE_LOCK_POLL_SECONDS:-5}"
LOCK_STALE_SECONDS=60

VERIFY="$BIN_DIR/orvane-pkgverify"
INSTALLER="$BIN_DIR/orvane-installer"
PKGUTIL="$BIN_DIR/orvane-pkgutil"
BUNDLE_VERSION="$BIN_DIR/orvane-bundle-version"

R_NO_CONSOLE="no_console_user: nobody is signed in; the new version starts at the next sign-in"
R_RECEIPT="receipt_unreadable: the installed package's receipt could not be read"
R_NOT_NEWER="not_newer: a newer package is already installed on this device"
R_SHA="sha_mismatch: the package sha256 is not the announced one"
R_SIGNATURE="signature_bad: spctl rejected the package"
R_VERSION="version_mismatch: the package is not the announced version"

[ -n "$PKG_PATH" ] && [ -n "$TARGET" ] || exit 2

/bin/mkdir -p "${LOG%/*}" 2>/dev/null
if { : >>"$LOG"; } 2>/dev/null; then
  exec >>"$LOG" 2>&1
  /bin/chmod 600 "$LOG" 2>/dev/null
else
  exec >/dev/null 2>&1
fi

log() {
  /usr/bin/logger -t vantorell-update -- "$*" 2>/dev/null
  printf '%s\n' "$*"
}

start_time_of() {
  TZ=UTC0 /bin/ps -o lstart= -p "$1" 2>/dev/null
}

# The owner is alive unless proven dead: a pid of digits that exists and,
# when ps can tell, started when the owner file says.
owner_alive() {
  _owner_pid=""
  _owner_start=""
  { IFS= read -r _owner_pid; IFS= read -r _owner_start; } <"$LOCK_OWNER" 2>/dev/null
  case "$_owner_pid" in
    '' | *[!0-9]*) return 1 ;;
  esac
  kill -0 "$_owner_pid" 2>/dev/null || return 1
  _owner_now=$(start_time_of "$_owner_pid")
  [ -z "$_owner_now" ] && return 0
  [ "$_owner_now" = "$_owner_start" ]
}

lock_stale() {
  owner_alive && return 1
  _lock_mtime=$(/usr/bin/stat -c %Y "$LOCK_DIR" 2>/dev/null)
  case "$_lock_mtime" in
    '' | *[!0-9]*) return 1 ;;
  esac
  _now=$(/bin/date +%s)
  [ $((_now - _lock_mtime)) -gt "$LOCK_STALE_SECONDS" ]
}

cleanup() {
  /bin/rm -rf "$LOCK_DIR"
  /bin/rm -f "$RESULT_TMP"
}

write_result() {
  _at=$(/bin/date +%s)
  if printf '{"status":"%s","reason":"%s","at":%s,"version":"%s"}\n' "$1" "$2" "$_at" "$TARGET" >"$RESULT_TMP" &&
    /bin/mv -f "$RESULT_TMP" "$RESULT_FILE"; then
    log "result: $1 $2"
  else
    /bin/rm -f "$RESULT_TMP"
    log "result_write_failed: $1 $2"
    exit 2
  fi
}

fail() {
  /bin/rm -f "$PKG_PATH"
  write_result failed "$1"
  exit 1
}

# 2. The lock.
_waited=0
while ! /bin/mkdir "$LOCK_DIR" 2>/dev/null; do
  if lock_stale; then
    if /bin/mkdir "$LOCK_RECOVER" 2>/dev/null; then
      _recovered=0
      if lock_stale; then
        /bin/rm -rf "$LOCK_DIR" && _recovered=1
      fi
      /bin/rm -rf "$LOCK_RECOVER"
      if [ "$_recovered" -eq 1 ]; then
        log "removed a stale lock $LOCK_DIR"
        continue
      fi
    fi
  fi
  if [ "$_waited" -ge "$LOCK_WAIT_SECONDS" ]; then
    log "lock_held: $LOCK_DIR still held after ${LOCK_WAIT_SECONDS}s; giving up on $TARGET"
    exit 99
  fi
  /bin/sleep "$LOCK_POLL_SECONDS"
  _waited=$((_waited + LOCK_POLL_SECONDS))
done

# 3. Ownership.
_my_start=$(start_time_of "$$")
if [ -z "$_my_start" ] || ! printf '%s\n%s\n' "$$" "$_my_start" >"$LOCK_OWNER"; then
  log "result_write_failed: cannot record this helper in $LOCK_OWNER; releasing the lock"
  /bin/rm -rf "$LOCK_DIR"
  exit 2
fi
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
log "helper start pkg=$PKG_PATH target=$TARGET pid=$$"

ALREADY=0

# 4 and 7. What the receipt says is installed.
check_receipt() {
  OLD=""
  _pk_out=$("$PKGUTIL" --pkg-info "$PKG_ID" 2>&1)
  _pk_rc=$?
  if [ "$_pk_rc" -eq 0 ]; then
    OLD=$(printf '%s\n' "$_pk_out" | while IFS= read -r _line; do
      case "$_line" in
        "version: "*) printf '%s' "${_line#version: }"; break ;;
      esac
    done)
    if [ -z "$OLD" ]; then
      log "pkgutil --pkg-info $PKG_ID printed no version"
      fail "$R_RECEIPT"
    fi
  else
    case "$_pk_out" in
      *"No receipt for"*) ;;
      *)
        log "pkgutil --pkg-info $PKG_ID failed with exit $_pk_rc: $_pk_out"
        fail "$R_RECEIPT"
        ;;
    esac
  fi
  [ -n "$OLD" ] || return 0
  if [ "$OLD" = "$TARGET" ]; then
    log "$TARGET is already installed; reporting again"
    /bin/rm -f "$PKG_PATH"
    ALREADY=1
    return 0
  fi
  _lower=$(printf '%s\n%s\n' "$TARGET" "$OLD" | /usr/bin/sort -V | { IFS= read -r _first; printf '%s' "$_first"; })
  if [ "$_lower" = "$TARGET" ]; then
    log "the installed package ($OLD) is newer than $TARGET"
    fail "$R_NOT_NEWER"
  fi
}

check_receipt

if [ "$ALREADY" -eq 0 ]; then
  # 5. Hash, then hash and signature again in the verifier's single read of
  # the file, right before installing.
  ACTUAL_SHA=$(/usr/bin/sha256sum -- "$PKG_PATH" 2>/dev/null)
  ACTUAL_SHA="${ACTUAL_SHA#\\}"
  ACTUAL_SHA="${ACTUAL_SHA%% *}"
  if [ -z "$EXPECTED_SHA256" ] || [ "$ACTUAL_SHA" != "$EXPECTED_SHA256" ]; then
    log "sha256 mismatch: expected=$EXPECTED_SHA256 actual=$ACTUAL_SHA"
    fail "$R_SHA"
  fi
  if ! _verify_out=$("$VERIFY" --keys "$KEYS_DIR" --team "$TEAM_ID" --sha256 "$EXPECTED_SHA256" -- "$PKG_PATH" 2>&1); then
    log "verifier rejected $PKG_PATH: $_verify_out"
    fail "$R_SIGNATURE"
  fi

  # 6. The identifier and version the signed package declares.
  _declared_id=""
  _declared_version=""
  while IFS= read -r _line; do
    case "$_line" in
      identifier=*) _declared_id="${_line#identifier=}" ;;
      version=*) _declared_version="${_line#version=}" ;;
    esac
  done <<VERIFIED
$_verify_out
VERIFIED
  if [ "$_declared_id" != "$PKG_ID" ] || [ -z "$_declared_version" ]; then
    log "could not read the version of $PKG_PATH"
    fail "pkg_version_unreadable"
  fi
  if [ "$_declared_version" != "$TARGET" ]; then
    log "the package declares a version other than $TARGET"
    fail "$R_VERSION"
  fi

  # 7. Another channel may have installed something meanwhile.
  check_receipt
fi

if [ "$ALREADY" -eq 0 ]; then
  # 8. Install.
  log "running installer for $TARGET"
  "$INSTALLER" -pkg "$PKG_PATH" -target / --keys "$KEYS_DIR"
  _inst_rc=$?
  /bin/rm -f "$PKG_PATH"
  if [ "$_inst_rc" -ne 0 ]; then
    fail "installer_fail: installer exit $_inst_rc"
  fi
  log "installer OK"
fi

# 9. Check and report.
_installed=$("$BUNDLE_VERSION" "$SE_PLIST" 2>/dev/null)
if [ -z "$_installed" ]; then
  fail "bundle_unreadable"
fi
if [ "$_installed" != "$TARGET" ]; then
  log "the installed extension is $_installed, not $TARGET"
  fail "$R_VERSION"
fi
_console=$(/usr/bin/stat -c %U "$CONSOLE" 2>/dev/null)
case "$_console" in
  '' | root | loginwindow) write_result installed "$R_NO_CONSOLE" ;;
  *) write_result installed "" ;;
esac
log "installed $TARGET"
exit 0
