// The fixed, read-only scripts of the system information sections. Each part tries the richest
// tool first and falls back step by step (GNU userlands, busybox, older enterprise hosts, hosts
// without systemd or Docker), printing a tag line that names the layout that follows; the page
// splits the output on the separator lines and switches on the tags. The scripts keep to POSIX
// sh, so they run the same under dash and bash, and send their own diagnostics to /dev/null.
#include "admin/info_probe_scripts.hpp"

#include <array>

namespace tessaline::admin {

namespace {

constexpr std::string_view kOverviewScript = R"SH(echo __TSL_INFO_OV_SEP__
hostname 2>/dev/null
echo __TSL_INFO_OV_SEP__
( . /etc/os-release 2>/dev/null && printf "%s" "$PRETTY_NAME" ) || cat /etc/issue 2>/dev/null
printf "\n"
echo __TSL_INFO_OV_SEP__
uname -srm 2>/dev/null
echo __TSL_INFO_OV_SEP__
uptime 2>/dev/null
echo __TSL_INFO_OV_SEP__
if F=$(free -b 2>/dev/null) && printf '%s' "$F" | grep -q '^Mem:'; then
  printf 'MEMFMT:free-b\n'; printf '%s\n' "$F"
else
  printf 'MEMFMT:meminfo\n'; cat /proc/meminfo 2>/dev/null
fi
echo __TSL_INFO_OV_SEP__
if D=$(df -PTk 2>/dev/null) && [ -n "$D" ]; then
  printf 'DFFMT:pt\n'; printf '%s\n' "$D"
else
  printf 'DFFMT:p\n'; df -Pk 2>/dev/null
fi
echo __TSL_INFO_OV_SEP__
nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null || grep -c '^processor' /proc/cpuinfo 2>/dev/null
echo __TSL_INFO_OV_SEP__
cat /proc/loadavg 2>/dev/null
echo __TSL_INFO_OV_SEP__
)SH";

constexpr std::string_view kPortsScript = R"SH(if command -v ss >/dev/null 2>&1; then
  printf 'ENGINE:ss\n'
  ss -tuln -p 2>/dev/null
elif command -v netstat >/dev/null 2>&1; then
  printf 'ENGINE:netstat\n'
  netstat -tulnp 2>/dev/null
else
  printf 'ENGINE:none\n'
fi
)SH";

constexpr std::string_view kProcessesScript = R"SH(if ps -eo pid,user,pcpu,pmem,rss,comm >/dev/null 2>&1; then
  printf 'PSFMT:full\n'
  ps -eo pid,user,pcpu,pmem,rss,comm 2>/dev/null
elif ps aux >/dev/null 2>&1; then
  printf 'PSFMT:aux\n'
  ps aux 2>/dev/null
else
  printf 'PSFMT:none\n'
  ps 2>/dev/null
fi
)SH";

constexpr std::string_view kServicesScript = R"SH(if command -v systemctl >/dev/null 2>&1; then
  printf 'ENGINE:systemd\n'
  systemctl list-units --type=service --no-legend --plain --no-pager --state=running,failed,activating 2>/dev/null
else
  printf 'ENGINE:none\n'
fi
)SH";

constexpr std::string_view kNetworkScript = R"SH(echo __TSL_INFO_NET_SEP__
if J=$(ip -j addr 2>/dev/null) && [ -n "$J" ]; then
  printf 'ADDRFMT:ip-json\n'; printf '%s\n' "$J"
elif command -v ip >/dev/null 2>&1; then
  printf 'ADDRFMT:ip-oneline\n'
  ip -o link show 2>/dev/null
  echo __TSL_INFO_NET_SUB__
  ip -o addr show 2>/dev/null
elif command -v ifconfig >/dev/null 2>&1; then
  printf 'ADDRFMT:ifconfig\n'; ifconfig -a 2>/dev/null
else
  printf 'ADDRFMT:none\n'
fi
echo __TSL_INFO_NET_SEP__
if J=$(ip -j route 2>/dev/null) && [ -n "$J" ]; then
  printf 'ROUTEFMT:ip-json\n'; printf '%s\n' "$J"
elif command -v ip >/dev/null 2>&1; then
  printf 'ROUTEFMT:ip-oneline\n'; ip -o route show 2>/dev/null
elif command -v route >/dev/null 2>&1; then
  printf 'ROUTEFMT:route\n'; route -n 2>/dev/null
elif command -v netstat >/dev/null 2>&1; then
  printf 'ROUTEFMT:netstat\n'; netstat -rn 2>/dev/null
else
  printf 'ROUTEFMT:none\n'
fi
echo __TSL_INFO_NET_SEP__
FW_DONE=""
if command -v firewall-cmd >/dev/null 2>&1; then
  FC=""
  if firewall-cmd --state >/dev/null 2>&1; then
    FC="firewall-cmd"; printf 'FW:firewalld\n'
  elif sudo -n firewall-cmd --state >/dev/null 2>&1; then
    FC="sudo -n firewall-cmd"; printf 'FW:firewalld-sudo\n'
  fi
  if [ -n "$FC" ]; then
    FW_DONE=1
    printf 'DEFAULT|%s\n' "$($FC --get-default-zone 2>/dev/null)"
    for Z in $($FC --get-active-zones 2>/dev/null | awk '/^[^ \t]/{print $1}'); do
      printf 'ZONE|%s|%s\n' "$Z" "$($FC --zone="$Z" --list-interfaces 2>/dev/null)"
      printf 'SVC|%s|%s\n'  "$Z" "$($FC --zone="$Z" --list-services 2>/dev/null)"
      printf 'PORT|%s|%s\n' "$Z" "$($FC --zone="$Z" --list-ports 2>/dev/null)"
    done
  fi
fi
if [ -z "$FW_DONE" ] && command -v ufw >/dev/null 2>&1; then
  US=""; SUF=""
  if ufw status verbose 2>/dev/null | grep -qi 'Status:'; then
    US=$(ufw status verbose 2>/dev/null)
  elif sudo -n ufw status verbose 2>/dev/null | grep -qi 'Status:'; then
    US=$(sudo -n ufw status verbose 2>/dev/null); SUF="-sudo"
  fi
  if printf '%s\n' "$US" | grep -qiE 'Status:[[:space:]]*active'; then
    printf 'FW:ufw%s\n' "$SUF"
    printf 'UFW|active\n'
    printf '%s\n' "$US"
    FW_DONE=1
  fi
fi
if [ -z "$FW_DONE" ] && command -v iptables >/dev/null 2>&1; then
  IPT=""
  if iptables -t filter -S >/dev/null 2>&1; then
    IPT="iptables"; printf 'FW:iptables\n'
  elif sudo -n iptables -t filter -S >/dev/null 2>&1; then
    IPT="sudo -n iptables"; printf 'FW:iptables-sudo\n'
  else
    printf 'FW:iptables-denied\n'
  fi
  if [ -n "$IPT" ]; then
    for T in filter nat mangle raw; do
      $IPT -t $T -S 2>/dev/null | awk -v t="$T" '
        /^-P / { pol[$2]=$3; if(!($2 in seen)){seen[$2]=1; order[++n]=$2} next }
        /^-N / { if(!($2 in seen)){seen[$2]=1; order[++n]=$2; pol[$2]="-"} next }
        /^-A / { c=$2; cnt[c]++; if(!(c in seen)){seen[c]=1; order[++n]=c; pol[c]="-"} next }
        END { for(i=1;i<=n;i++){ ch=order[i]; print t "|" ch "|" (ch in pol?pol[ch]:"-") "|" (cnt[ch]+0) } }
      '
    done
  fi
elif [ -z "$FW_DONE" ] && command -v nft >/dev/null 2>&1; then
  NFT=""
  if nft list ruleset >/dev/null 2>&1; then
    NFT="nft"; printf 'FW:nft\n'
  elif sudo -n nft list ruleset >/dev/null 2>&1; then
    NFT="sudo -n nft"; printf 'FW:nft-sudo\n'
  else
    printf 'FW:nft-denied\n'
  fi
  if [ -n "$NFT" ]; then
    $NFT list ruleset 2>/dev/null | awk '
      /^table / { fam=$2; tbl=$3; chain=""; next }
      /^\tchain / { chain=$2; type=""; count=0; next }
      /^\tset / || /^\tmap / || /^\tflowtable / || /^\tct / {
        if (chain != "") { print fam "|" tbl "|" chain "|" type "|" count; chain="" }
        chain=""; next
      }
      /^\t}/ {
        if (chain != "") { print fam "|" tbl "|" chain "|" type "|" count; chain="" }
        next
      }
      chain == "" { next }
      $1 == "type" { type=$2; next }
      $1 == "hook" || $1 == "policy" || $1 == "priority" || $1 == "flags" || $1 == "device" { next }
      NF > 0 { count++ }
    '
  fi
elif [ -z "$FW_DONE" ]; then
  printf 'FW:none\n'
fi
echo __TSL_INFO_NET_SEP__
printf 'DNSFMT:list\n'
if command -v resolvectl >/dev/null 2>&1; then
  resolvectl dns 2>/dev/null
elif command -v systemd-resolve >/dev/null 2>&1; then
  systemd-resolve --status 2>/dev/null | grep -iE 'DNS Servers|Current DNS Server'
fi
if [ -r /etc/resolv.conf ]; then
  grep -E '^[[:space:]]*nameserver[[:space:]]' /etc/resolv.conf 2>/dev/null
fi
)SH";

constexpr std::string_view kDockerScript = R"SH(if ! command -v docker >/dev/null 2>&1; then
  printf 'DOCKER:missing\n'
  exit 0
fi
if ! docker info >/dev/null 2>&1; then
  printf 'DOCKER:denied\n'
  exit 0
fi
printf 'DOCKER:ok\n'
echo __TSL_INFO_DOCK_SEP__
docker ps -a --format '{{json .}}' 2>/dev/null
echo __TSL_INFO_DOCK_SEP__
docker volume ls --format '{{json .}}' 2>/dev/null
echo __TSL_INFO_DOCK_SEP__
docker images --format '{{json .}}' 2>/dev/null
echo __TSL_INFO_DOCK_SEP__
docker system df 2>/dev/null
)SH";

using namespace std::chrono_literals;

constexpr std::array kSections{
    InfoSection{"overview", kOverviewScript, 10s},   InfoSection{"ports", kPortsScript, 10s},
    InfoSection{"processes", kProcessesScript, 10s}, InfoSection{"services", kServicesScript, 15s},
    InfoSection{"network", kNetworkScript, 10s},     InfoSection{"docker", kDockerScript, 20s},
};

}  // namespace

std::optional<InfoSection> find_info_section(std::string_view name) {
  for (const auto& s : kSections) {
    if (s.name == name) return s;
  }
  return std::nullopt;
}

}  // namespace tessaline::admin
