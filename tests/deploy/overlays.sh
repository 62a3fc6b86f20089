# shellcheck shell=bash
# For the deploy tests that install packages (sourced): overlays of /usr, /var and
# /etc whose changes go to memory, in the caller's mount namespace of its own, so
# that what dpkg and apt write ends with the test and nothing is installed on this
# computer.

# mount_overlays LAYERS NAME: the overlays, their changes in a tmpfs (NAME) on the
# folder LAYERS; fails when kr52t7q-fw is installed on this computer already.
mount_overlays() {
  local layers=$1 dir
  mkdir -p "$layers"
  mount -t tmpfs "$2" "$layers"
  for dir in usr var etc; do
    mkdir -p "$layers/$dir/upper" "$layers/$dir/work"
    mount -t overlay overlay -o "lowerdir=/$dir,upperdir=$layers/$dir/upper,workdir=$layers/$dir/work" "/$dir"
  done
  if dpkg-query -W kr52t7q-fw >/dev/null 2>&1; then
    echo "kr52t7q-fw is installed on this computer: remove it first" >&2
    return 1
  fi
}
