# A node's install root and the files the platform gives it: the node in sysinfo.xml,
# vantrel.conf, the synchronised folders in file_sync_cfg.xml. Shared by scripts/cluster
# and the tests that run a node of their own.

# write_node_files ROOT NODE DESCRIPTION ADDRESS_A ADDRESS_B CONF [PROCESS...]: the
# root's directories, sysinfo.xml with the node, its two addresses and application 1's
# processes (NAME, or NAME:disabled for one the node does not run; default hmi), and
# vantrel.conf holding CONF, readable by its owner only (it holds secrets).
write_node_files() {
  local root=$1 node=$2 description=$3 address_a=$4 address_b=$5 conf=$6 process processes=""
  shift 6
  [ $# -gt 0 ] || set -- hmi
  for process in "$@"; do
    case $process in
      *:disabled) processes+="    <process name=\"${process%:disabled}\" disabled=\"true\"/>"$'\n' ;;
      *) processes+="    <process name=\"$process\"/>"$'\n' ;;
    esac
  done
  mkdir -p "$root/cfg/platform" "$root/cfg/product" "$root/data"
  cat >"$root/cfg/platform/sysinfo.xml" <<XML
<sysinfo>
  <node name="$node" domainId="1" description="$description">
    <address>$address_a</address>
    <address>$address_b</address>
  </node>
  <service name="BASE" domainId="1" appId="1" locationId="7"/>
  <application id="1" deployed="true">
$processes  </application>
</sysinfo>
XML
  (umask 077; printf '%s\n' "$conf" >"$root/cfg/platform/vantrel.conf")
}

# folder NAME PATH PROCESSES [PATTERN...]: one folder of file_sync_cfg.xml, synchronised
# for the processes (comma-separated), the files matching a PATTERN left out.
folder() {
  local name=$1 path=$2 processes=$3 process pattern
  shift 3
  echo "  <folder name=\"$name\" path=\"$path\">"
  for process in ${processes//,/ }; do echo "    <process name=\"$process\"/>"; done
  for pattern in "$@"; do echo "    <blacklist pattern=\"$pattern\"/>"; done
  echo "  </folder>"
}

# write_folders ROOT platform|product [FOLDER...]: that area's file_sync_cfg.xml with
# the folders (each made by `folder`).
write_folders() {
  local file=$1/cfg/$2/file_sync_cfg.xml
  shift 2
  { echo "<filesync>"; [ $# -eq 0 ] || printf '%s\n' "$@"; echo "</filesync>"; } >"$file"
}
