# shellcheck shell=bash
# The release's OpenPGP key, for scripts/release/sign-checksums.sh and
# scripts/release/apt-repository.sh (sourced, not run). The key comes as the Authenticode
# certificate does, from settings and never from arguments:
#
#   UPDATER_OPENPGP_KEY              a file holding the secret key (armored or not)
#   UPDATER_OPENPGP_PASSPHRASE_FILE  a file holding its passphrase
#
# gpg works in a private home folder made here and removed by openpgp_close (its
# agent stopped first), so the key never enters the builder's own keyring. The
# passphrase reaches gpg by file (--passphrase-file), never on a command line.

openpgp_key="${UPDATER_OPENPGP_KEY:-}"
openpgp_passphrase_file="${UPDATER_OPENPGP_PASSPHRASE_FILE:-}"
openpgp_home=""
openpgp_fingerprint=""

# openpgp_gpg ARGS...: gpg in the private home, never asking anyone anything.
openpgp_gpg() {
  gpg --homedir "$openpgp_home" --batch --no-tty --quiet --pinentry-mode loopback \
    --passphrase-file "$openpgp_passphrase_file" "$@"
}

# openpgp_key_id: the fingerprint of the key openpgp_open checked.
openpgp_key_id() {
  echo "$openpgp_fingerprint"
}

openpgp_close() {
  if [ -n "$openpgp_home" ] && [ -d "$openpgp_home" ]; then
    gpgconf --homedir "$openpgp_home" --kill gpg-agent 2>/dev/null || true
    rm -rf "$openpgp_home"
  fi
  openpgp_home=""
}

# openpgp_open NAME: checks the settings, the key file and the passphrase (by
# signing a few bytes), and sets openpgp_fingerprint. NAME prefixes the messages.
openpgp_open() {
  local name="$1"
  if [ -z "$openpgp_key" ] || [ -z "$openpgp_passphrase_file" ]; then
    echo "$name: set both UPDATER_OPENPGP_KEY (the OpenPGP secret key file) and UPDATER_OPENPGP_PASSPHRASE_FILE (a file holding its passphrase)" >&2
    return 1
  fi
  if ! [ -f "$openpgp_key" ] || ! [ -r "$openpgp_key" ]; then
    echo "$name: cannot read the OpenPGP key file $openpgp_key" >&2
    return 1
  fi
  if ! [ -f "$openpgp_passphrase_file" ] || ! [ -r "$openpgp_passphrase_file" ]; then
    echo "$name: cannot read the passphrase file $openpgp_passphrase_file" >&2
    return 1
  fi
  openpgp_home="$(mktemp -d)"
  chmod 700 "$openpgp_home"
  if ! openpgp_gpg --import "$openpgp_key" 2>"$openpgp_home/import.log"; then
    cat "$openpgp_home/import.log" >&2
    echo "$name: cannot import $openpgp_key as an OpenPGP key" >&2
    return 1
  fi
  # One secret key, so that there is no doubt which one signs.
  local secret
  secret="$(openpgp_gpg --with-colons --list-secret-keys |
    awk -F: '$1 == "sec" { n++; getline; fpr = $10 } END { print (n == 1 ? fpr : "count " n + 0) }')"
  if [[ "$secret" == count* ]]; then
    echo "$name: $openpgp_key must hold exactly one OpenPGP secret key (it holds ${secret#count })" >&2
    return 1
  fi
  openpgp_fingerprint="$secret"
  # The passphrase opens the key, or nothing is signed. (Into a file of the home
  # folder: gpg removes its output file when signing fails.)
  if ! printf 'passphrase check\n' | openpgp_gpg --local-user "$openpgp_fingerprint!" --detach-sign \
    -o "$openpgp_home/check.sig" 2>"$openpgp_home/check.log"; then
    cat "$openpgp_home/check.log" >&2
    # gpg takes the file's first line less its line feed: a carriage return or a
    # space at its end is part of the passphrase.
    case "$(head -n 1 "$openpgp_passphrase_file" | tr -d '\n' | tail -c 1 | od -An -tx1 | tr -d ' \n')" in
      0d) echo "$name: the passphrase in $openpgp_passphrase_file ends with a carriage return (the file has Windows line endings): gpg takes it as part of the passphrase, which then does not open $openpgp_key" >&2 ;;
      20 | 09) echo "$name: the passphrase in $openpgp_passphrase_file ends with a space or tab, which gpg takes as part of the passphrase: it does not open $openpgp_key" >&2 ;;
      *) echo "$name: the key $openpgp_fingerprint in $openpgp_key cannot sign with the passphrase in $openpgp_passphrase_file (wrong passphrase, or an expired, revoked or encryption-only key)" >&2 ;;
    esac
    return 1
  fi
}

# openpgp_sign FILE OUT [--clearsign|--detach-sign]: an armored signature of FILE.
openpgp_sign() {
  local file="$1" out="$2" mode="${3:---detach-sign}"
  rm -f "$out"
  openpgp_gpg --local-user "$openpgp_fingerprint!" --digest-algo SHA512 --armor "$mode" \
    -o "$out" "$file"
}

# openpgp_scratch_gpg ARGS...: gpg in a home folder of its own, removed after,
# for work with public keys and signatures only.
openpgp_scratch_gpg() {
  local home status=0
  home="$(mktemp -d)"
  gpg --homedir "$home" --batch --no-tty "$@" || status=$?
  gpgconf --homedir "$home" --kill gpg-agent 2>/dev/null || true
  rm -rf "$home"
  return "$status"
}

# openpgp_verify PUBLIC_KEY SIGNATURE [FILE]: whether SIGNATURE (of FILE, or
# clear-signed) verifies with PUBLIC_KEY alone, in a home folder of its own.
openpgp_verify() {
  local key="$1" home status
  shift
  home="$(mktemp -d)"
  status=0
  gpg --homedir "$home" --batch --no-tty --quiet --import "$key" 2>/dev/null &&
    gpg --homedir "$home" --batch --no-tty --verify "$@" 2>"$home/verify.log" || status=1
  [ "$status" = 0 ] || cat "$home/verify.log" >&2
  gpgconf --homedir "$home" --kill gpg-agent 2>/dev/null || true
  rm -rf "$home"
  return "$status"
}
