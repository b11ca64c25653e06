#!/usr/bin/env bash
# sign.sh FILE KEEP_DIR SIGNER_OPTIONS...
# Signs FILE (a PE file or an MSI) in place with an Authenticode signature, SHA-256, made by
# osslsigncode with SIGNER_OPTIONS (-certs C -key K, or -pkcs12 P -readpass PASSWORD_FILE). The
# unsigned file is kept as KEEP_DIR/NAME, so that tests can show what signing changed.
set -euo pipefail
file=$1 keep=$2
shift 2
mkdir -p "$keep"
unsigned="$keep/$(basename "$file")"
cp "$file" "$unsigned"
# osslsigncode refuses to overwrite its output.
signed="$file.signed"
rm -f "$signed"
osslsigncode sign "$@" -h sha256 -n tobrelio -in "$unsigned" -out "$signed" >/dev/null
mv "$signed" "$file"
