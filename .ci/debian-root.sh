# A minimal root of Debian's unstable suite, for the CPython releases newer than any this machine
# has: kept between runs outside the clone, and made again whenever it is incomplete. Nothing on
# the host changes beyond installing debootstrap.
#
# Sourced by .ci/run; `bash .ci/debian-root.sh` makes (or checks) the root on its own.
# shellcheck shell=bash

DEBIAN_ROOT=${TARV_CI_CACHE:-$HOME/.cache/tarv-ci}/debian-unstable
DEBIAN_MIRROR=${TARV_DEBIAN_MIRROR:-http://deb.debian.org/debian}
# What the stages run in the root: both interpreters with venv, 3.14's debug build with the
# headers to build the module against, and a compiler for that build.
DEBIAN_ROOT_PACKAGES=(ca-certificates python3.14 python3.14-venv python3.14-dev python3.14-dbg
  python3.15 python3.15-venv g++)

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
# in a clean environment (COMMAND may start with NAME=value words, as for env). The mount
# namespace is private to this command, so nothing stays mounted however it ends.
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
    LANG=C.UTF-8 PIP_DISABLE_PIP_VERSION_CHECK=1 "$@"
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

make_debian_root() {
  local included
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
    unstable "$DEBIAN_ROOT" "$DEBIAN_MIRROR"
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
  echo "making the Debian unstable root in $DEBIAN_ROOT (from $DEBIAN_MIRROR)"
  if ! make_debian_root; then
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
