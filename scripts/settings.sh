# shellcheck shell=bash
# Reads a build's settings file, for scripts/build.sh and scripts/release.sh
# (--settings FILE). Sourced, not run.
#
# The file is kept outside the tree, so that a release built with it is not
# a changed tree. One setting a line, NAME=value: NAME one of the build
# options below, the value everything after the first "=", as it stands (a
# leading blank included, as ORV_LOBBY_ARGUMENT needs). Blank lines and lines
# beginning with # are skipped; a setting left out keeps its built-in value.
#
#   ORV_SERVER_HOST=updates.example.test
#   ORV_EDITOR_EXE_NAME=MyEditor
#   ORV_LOBBY_ARGUMENT= -wx_lobby=app_android
#   ORV_EXTRA_EDITOR_ARGUMENTS=-channel=beta
#   ORV_EDITOR_API_VERSION=7
settings_defines=()
orv_settings=(ORV_SERVER_HOST ORV_EDITOR_EXE_NAME ORV_PLATFORM_DIR_NAME ORV_LOBBY_ARGUMENT ORV_EXTRA_EDITOR_ARGUMENTS
              ORV_EDITOR_API_VERSION ORV_ACTUAL_BINARY_API_VERSION ORV_FILE_PATH_API_VERSION)

# Reads the file $1 into settings_defines: the cmake arguments that set each
# setting it names (-DNAME=value) and return every other to its built-in
# value (-UNAME, which drops what an earlier configure left in the cache).
# Without $1, every setting returns to its built-in value. Says what is wrong
# with the file and fails.
read_settings() {
  local file=${1:-} line name value number=0 known setting
  declare -A given=()
  settings_defines=()
  if [ -n "$file" ]; then
    [ -f "$file" ] || { echo "no settings file: $file" >&2 && return 1; }
    while IFS= read -r line || [ -n "$line" ]; do
      number=$((number + 1))
      line=${line%$'\r'}
      case $line in '' | '#'*) continue ;; esac
      name=${line%%=*}
      value=${line#*=}
      known=0
      for setting in "${orv_settings[@]}"; do [ "$name" != "$setting" ] || known=1; done
      if [ "$line" = "$name" ] || [ "$known" -eq 0 ]; then
        echo "$file:$number: not one of ${orv_settings[*]} with =value: $line" >&2
        return 1
      fi
      [ -z "${given[$name]:-}" ] || { echo "$file:$number: $name given twice" >&2 && return 1; }
      case $name in
        *_API_VERSION)
          [[ $value =~ ^-?[0-9]{1,9}$ ]] || { echo "$file:$number: $name is a whole number: $value" >&2 && return 1; } ;;
        ORV_SERVER_HOST)
          # Also a folder name below the installation: a plain host name.
          [[ ${#value} -le 253 && $value =~ ^[A-Za-z0-9_-]+(\.[A-Za-z0-9_-]+)*$ ]] ||
            { echo "$file:$number: $name is a plain host name: $value" >&2 && return 1; } ;;
        ORV_EDITOR_EXE_NAME | ORV_PLATFORM_DIR_NAME)
          [[ $value =~ ^[A-Za-z0-9_.\ -]+$ && $value != *. && $value != *' ' ]] ||
            { echo "$file:$number: $name is one plain file name: $value" >&2 && return 1; } ;;
      esac
      given[$name]=1
      settings_defines+=("-D$name:STRING=$value")
    done <"$file"
  fi
  for name in "${orv_settings[@]}"; do
    [ -n "${given[$name]:-}" ] || settings_defines+=("-U$name")
  done
}
