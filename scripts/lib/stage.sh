# stage <name> <command...>: runs the command and prints its wall time, so that CI's log shows
# where the time goes. Sourced by the scripts that CI runs.
stage() {
  local started=$SECONDS
  echo "==== $1"
  "${@:2}"
  echo "==== $1: $((SECONDS - started)) s"
}
