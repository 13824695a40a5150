#!/usr/bin/env bash
# Lays out what CI hands to a Windows machine, from a built tree: the
# shipped setup.exe on the sample medium, a medium whose main package fails,
# the installation checker, run-checks.cmd, which runs it as an administrator
# would, and gather-logs.cmd. The end-to-end test runs the same folder under
# wine.
#
# With --signed, also trust/: the release's setup.exe and main package from a
# release signed by a test authority made here and now (a root, an
# intermediate, an RSA 3072 leaf; the time stamp from a local authority),
# its two roots (root.pem, tsa-root.pem, with their SHA-1 thumbprints for
# certutil -delstore), a setup.exe signed without its intermediate and one
# with a code byte changed after signing, and trust-checks.cmd, which asks
# Windows' WinVerifyTrust about each. The authority's keys never leave this
# machine: they are made in a folder of their own, removed at the end.
usage=$(cat <<'END'
usage: make-handover.sh BUILD_DIR OUT_DIR [--checker EXE] [--signed]
  BUILD_DIR: the i686 tree (or one laid out alike: setup.exe, its sample
  medium and the driver's stand-in); OUT_DIR must not exist yet
  --checker EXE  the installation checker to hand over (default: BUILD_DIR's)
  --signed       add trust/, a signed release's files for Windows' trust checks
END
)
. "$(dirname "$0")/../../scripts/lib.sh" "$@"
build=${1:-} out=${2:-} checker= signed=0
[ $# -ge 2 ] || BadUsage "needs BUILD_DIR and OUT_DIR"
shift 2
while [ $# -gt 0 ]; do
  case $1 in
    --checker) [ $# -ge 2 ] || BadUsage "--checker needs EXE"; checker=$2; shift 2 ;;
    --signed) signed=1; shift ;;
    *) BadUsage "unknown option $1" ;;
  esac
done
checker=${checker:-$build/installation_check.exe}
here=$(cd "$(dirname "$0")" && pwd)
for file in "$build/setup.exe" "$build/driver_standin.exe" "$build/sample-medium/setup.exe" "$checker"; do
  [ -f "$file" ] || Die "no $file: build the i686 preset first"
done
[ ! -e "$out" ] || Die "$out exists already"
mkdir -p "$out"
cp -r "$build/sample-medium" "$out/sample-medium"
"$here/../../medium/make-medium.sh" "$out/failing-medium" "$build/setup.exe" \
  "$build/driver_standin.exe" --fail --markers none
cp "$checker" "$out/installation_check.exe"
cp "$here/run-checks.cmd" "$here/gather-logs.cmd" "$out/"
[ "$signed" = 1 ] || exit 0

# The signed release, made with a test authority that exists only here.
root=$(cd "$here/../.." && pwd)
. "$root/medium/names.sh"
authority=$(mktemp -d)
trap 'kill $(cat "$authority/tsa/pid" 2>/dev/null) 2>/dev/null; rm -rf "$authority"' EXIT
tests=$root/release/tests
/usr/bin/python3 "$tests/test_authority.py" --ca "$authority/ca" http://127.0.0.1:9/intermediate.crl >/dev/null 2>&1 &&
  /usr/bin/python3 "$tests/test_authority.py" --leaf "$authority/ca" "$authority/signer" "Nerim Trust Check Signer" \
    >/dev/null 2>&1 || Die "cannot make the test authority"
stamps=$(/usr/bin/python3 "$tests/timestamp_authority.py" "$authority/tsa" 0) || Die "cannot start the time-stamping authority"
mkdir -p "$authority/vendor"
cp "$build/sample-medium"/* "$authority/vendor/" && rm "$authority/vendor/setup.exe"
# The release runs check-medium --roots with the same roots, and stops on an error.
XDG_CACHE_HOME=$authority/cache "$root/release/release" --vendor "$authority/vendor" --out "$authority/out" \
  --allow-dirty --pkcs12 "$authority/signer/test.p12" --password-file "$authority/signer/password.txt" \
  --chain "$authority/ca/intermediate.pem" --roots "$authority/ca/root.pem" --timestamp "$stamps" --timestamp-ca "$authority/tsa/tsa.crt" \
  >"$authority/release.log" 2>&1 || { cat "$authority/release.log" >&2; Die "the signed release failed"; }
medium=$(ls -d "$authority/out"/Nerim-*/Nerim-*/)
trust=$out/trust
mkdir -p "$trust"
cp "$medium/setup.exe" "$medium/$MAIN_PACKAGE" "$trust/"
cp "$authority/ca/root.pem" "$trust/root.pem"
cp "$authority/tsa/tsa.crt" "$trust/tsa-root.pem"
for pem in root tsa-root; do
  openssl x509 -in "$trust/$pem.pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g' > "$trust/$pem.sha1"
done
osslsigncode remove-signature -in "$trust/setup.exe" -out "$authority/unsigned.exe" >/dev/null 2>&1 &&
  osslsigncode sign -certs "$authority/signer/cert.pem" -key "$authority/signer/key.pem" \
    -readpass "$authority/signer/password.txt" -h sha256 -in "$authority/unsigned.exe" \
    -out "$trust/no-intermediate.exe" >/dev/null 2>&1 || Die "cannot sign the copy without its intermediate"
cp "$trust/setup.exe" "$trust/changed.exe"
/usr/bin/python3 "$tests/faults.py" code-byte "$trust/changed.exe"
cp "$here/trust-checks.cmd" "$out/"
