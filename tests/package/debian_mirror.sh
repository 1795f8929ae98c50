# Sourced by the package tests: debian_mirror SUITE prints the first URI of
# a deb source for SUITE itself that apt uses here, in the deb822 form
# (/etc/apt/sources.list.d/*.sources) or the one-line form; nothing when
# apt names none.
debian_mirror() {
  local suite=$1 f
  {
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "${f}" ] || continue
      awk -v suite="${suite}" 'BEGIN { RS = ""; FS = "\n" }
           {
             types = ""; uris = ""; suites = ""
             for (i = 1; i <= NF; i++) {
               if ($i ~ /^Types:/) types = $i
               if ($i ~ /^URIs:/) uris = $i
               if ($i ~ /^Suites:/) suites = $i
             }
             if (types ~ /[ \t]deb([ \t]|$)/ && suites ~ ("[ \t]" suite "([ \t]|$)")) {
               sub(/^URIs:[ \t]*/, "", uris); split(uris, u, /[ \t]+/); print u[1]
             }
           }' "${f}"
    done
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      sed -E 's/\[[^]]*\]//' | awk -v suite="${suite}" '$1 == "deb" && $3 == suite { print $2 }'
  } | head -n 1
}
