# A minimal root of Debian's unstable suite, for the CPython releases newer than any this machine
# has: kept between runs outside the clone, and made again whenever it is incomplete. Nothing on
# the host changes beyond installing debootstrap. The packages come from the Debian mirror that
# the host's apt uses (debian_host_mirror), or from TARV_DEBIAN_MIRROR when that is set.
#
# Sourced by .ci/run; `bash .ci/debian-root.sh` makes (or checks) the root on its own.
# shellcheck shell=bash

DEBIAN_ROOT=${TARV_CI_CACHE:-$HOME/.cache/tarv-ci}/debian-unstable
# What the stages run in the root: both interpreters with venv and headers (the embedding test
# links a program against each), 3.14's debug build to build the module against, and a compiler.
DEBIAN_ROOT_PACKAGES=(ca-certificates python3.14 python3.14-venv python3.14-dev python3.14-dbg
  python3.15 python3.15-venv python3.15-dev g++)

# debian_host_mirror [ETC]: the Debian archive that the host's apt fetches its own release from,
# read from ETC/apt/sources.list and then ETC/apt/sources.list.d (one-line *.list files and
# deb822 *.sources files, in apt's order): the first URI of the first enabled `deb` source with
# the component main and, as a suite, the host's codename (VERSION_CODENAME of ETC/os-release) or
# one of Debian's suite names, which leaves out security, updates, backports and other
# archives. A mirror+file: URI stands for the first mirror its file lists. Prints nothing on a
# host that is not Debian (ID=debian) or names no such source. ETC is /etc unless given.
debian_host_mirror() {
  local etc=${1:-/etc} codename uri
  local -a files=()
  [ "$(awk -F= '$1 == "ID" { gsub(/"/, "", $2); print $2 }' "$etc/os-release" 2>/dev/null)" = \
    debian ] || return 0
  codename=$(awk -F= '$1 == "VERSION_CODENAME" { gsub(/"/, "", $2); print $2 }' \
    "$etc/os-release")
  [ ! -f "$etc/apt/sources.list" ] || files+=("$etc/apt/sources.list")
  mapfile -t -O ${#files[@]} files < <(find "$etc/apt/sources.list.d" -maxdepth 1 -type f \
    \( -name '*.list' -o -name '*.sources' \) 2>/dev/null | LC_ALL=C sort)
  [ ${#files[@]} -gt 0 ] || return 0
  # shellcheck disable=SC2016 # awk's own variables
  uri=$(awk -v wanted="$codename stable testing unstable sid oldstable" '
    function has(list, word,   n, a, i) {
      n = split(list, a)
      for (i = 1; i <= n; i++) if (a[i] == word) return 1
      return 0
    }
    function fits(types, suites, components,   n, a, i) {
      if (!has(types, "deb") || !has(components, "main")) return 0
      n = split(suites, a)
      for (i = 1; i <= n; i++) if (has(wanted, a[i])) return 1
      return 0
    }
    function found(uris,   a) {
      if (split(uris, a) == 0) return 0
      print a[1]
      return 1
    }
    # The end of a deb822 stanza: its fields (keys in lower case) decide.
    function stanza() {
      if (tolower(field["enabled"]) !~ /^[ \t]*no[ \t]*$/ &&
          fits(field["types"], field["suites"], field["components"]) && found(field["uris"])) {
        done = 1
        exit
      }
      split("", field)
      key = ""
    }
    FNR == 1 {
      if (deb822) stanza()
      deb822 = FILENAME ~ /\.sources$/
    }
    deb822 && /^#/ { next }
    deb822 && /^[ \t]*$/ { stanza(); next }
    deb822 && /^[ \t]/ { if (key != "") field[key] = field[key] " " $0; next }
    deb822 {
      key = tolower(substr($0, 1, index($0, ":") - 1))
      field[key] = substr($0, index($0, ":") + 1)
      next
    }
    # One line: deb [options] URI SUITE COMPONENT...
    {
      sub(/#.*/, "")
      n = split($0, w)
      if (n < 3 || w[1] != "deb") next
      i = 2
      if (w[i] ~ /^\[/) {
        while (i < n && w[i] !~ /\]$/) i++
        i++
      }
      components = ""
      for (j = i + 2; j <= n; j++) components = components " " w[j]
      if (fits("deb", w[i + 1], components) && found(w[i])) { done = 1; exit }
    }
    END { if (!done && deb822) stanza() }
  ' "${files[@]}")
  case $uri in
  mirror+file:*)
    uri=${uri#mirror+file:}
    uri=$(awk '!/^[ \t]*(#|$)/ { print $1; exit }' "${uri#//}")
    ;;
  esac
  [ -z "$uri" ] || echo "${uri%/}"
}

# Whether every package is installed in the root, read from its dpkg database from outside.
debian_root_has_packages() {
  local package status
  for package in "${DEBIAN_ROOT_PACKAGES[@]}"; do
    status=$(dpkg-query --admindir="$DEBIAN_ROOT/var/lib/dpkg" -W -f='${db:Status-Status}' \
      "$package" 2>/dev/null) || return 1
    [ "$status" = installed ] || return 1
  done
}

# Anything mounted at or below the root, as this process sees it. Every mount this file makes lives
# in a private namespace that ends with its command, so there should never be one; removing a root
# with a mount inside could reach through it.
debian_root_mounts() {
  awk -v root="$DEBIAN_ROOT" '$5 == root || index($5, root "/") == 1 { print $5 }' \
    /proc/self/mountinfo
}

# run_in_debian_root COMMAND...: COMMAND inside the root, with /proc mounted for it alone and each
# directory in DEBIAN_ROOT_BINDS (host paths, separated by spaces) bound at the same path inside,
# in a clean environment but for PIP_CONSTRAINT (COMMAND may start with NAME=value words, as for
# env). The mount namespace is private to this command, so nothing stays mounted however it ends.
run_in_debian_root() {
  # shellcheck disable=SC2016 # expanded by the inner shell
  unshare --mount --propagation private sh -ec '
    root=$1 binds=$2
    shift 2
    mount -t proc proc "$root/proc"
    for dir in $binds; do
      mkdir -p "$root$dir"
      mount --bind "$dir" "$root$dir"
    done
    exec chroot "$root" "$@"' sh "$DEBIAN_ROOT" "${DEBIAN_ROOT_BINDS:-}" \
    env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    LANG=C.UTF-8 PIP_DISABLE_PIP_VERSION_CHECK=1 \
    ${PIP_CONSTRAINT:+"PIP_CONSTRAINT=$PIP_CONSTRAINT"} "$@"
}

# The host's locally added certificate authorities, trusted inside the root by the system bundle
# and by pip, as the host's pip trusts them.
debian_root_certificates() {
  if [ -d /usr/local/share/ca-certificates ]; then
    cp -R /usr/local/share/ca-certificates/. "$DEBIAN_ROOT/usr/local/share/ca-certificates/"
  fi
  run_in_debian_root update-ca-certificates >/dev/null
  printf '[global]\ncert = /etc/ssl/certs/ca-certificates.crt\n' >"$DEBIAN_ROOT/etc/pip.conf"
}

# make_debian_root MIRROR: the root made anew from the Debian archive at MIRROR.
make_debian_root() {
  local mirror=$1 included
  if ! command -v debootstrap >/dev/null 2>&1; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null
  fi
  if [ -n "$(debian_root_mounts)" ]; then
    echo "cannot make the Debian root again: something is mounted inside $DEBIAN_ROOT:" >&2
    debian_root_mounts >&2
    return 1
  fi
  rm -rf --one-file-system "$DEBIAN_ROOT"
  mkdir -p "$DEBIAN_ROOT"
  # The suite's Release file may have expired by this machine's clock.
  mkdir -p "$DEBIAN_ROOT/etc/apt/apt.conf.d"
  echo 'Acquire::Check-Valid-Until "false";' >"$DEBIAN_ROOT/etc/apt/apt.conf.d/99tarv-ci"
  included=$(
    IFS=,
    echo "${DEBIAN_ROOT_PACKAGES[*]}"
  )
  # debootstrap mounts /proc and /sys in the root while it configures packages; in a namespace of
  # its own, those mounts end with it even when it is killed.
  unshare --mount --propagation private debootstrap --variant=minbase --include="$included" \
    unstable "$DEBIAN_ROOT" "$mirror"
  debian_root_certificates
  if ! debian_root_has_packages; then
    echo "debootstrap finished, but not every package is installed in $DEBIAN_ROOT" >&2
    return 1
  fi
  touch "$DEBIAN_ROOT/.complete"
}

# The root, made unless a complete one is there already. A failure here is a failure of the stage
# that needs the root, with the reason on the last lines of its log.
debian_root() {
  if [ -e "$DEBIAN_ROOT/.complete" ] && debian_root_has_packages; then
    echo "reusing the Debian unstable root in $DEBIAN_ROOT"
    return 0
  fi
  local mirror=${TARV_DEBIAN_MIRROR:-$(debian_host_mirror)}
  if [ -z "$mirror" ]; then
    echo "cannot make the Debian unstable root in $DEBIAN_ROOT: no Debian mirror in this host's" \
      "apt sources (/etc/apt/sources.list, /etc/apt/sources.list.d); set TARV_DEBIAN_MIRROR to" \
      "the URI of one" >&2
    return 1
  fi
  echo "making the Debian unstable root in $DEBIAN_ROOT (from $mirror)"
  if ! make_debian_root "$mirror"; then
    echo "could not make the Debian unstable root in $DEBIAN_ROOT; the stages on CPython 3.14" \
      "and 3.15 cannot run without it" >&2
    return 1
  fi
  run_in_debian_root python3.14 --version
  run_in_debian_root python3.15 --version
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  debian_root
fi
