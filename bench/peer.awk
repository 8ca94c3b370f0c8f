# The same merge in gawk, as a peer to compare with: keys folded with ASCII
# tolower only. Run in the folder: gawk -f peer.awk kqz.upd kqz.dat
BEGIN { FS = ","; RS = "\r\n|\r|\n"; ORS = "\r\n" }
FNR == NR {
    n++
    key[n] = $1; val[n] = $2; tail[n] = $3
    k = tolower($1)
    if (!(k in first)) first[k] = n
    next
}
{
    print > "kqz.dat.old"
    k = tolower($1)
    if (k in first) val[first[k]] = $2
}
END {
    close("kqz.dat.old")
    for (i = 1; i <= n; i++) {
        line = key[i] (val[i] == "" ? "" : ",") val[i] "," tail[i]
        if (substr(line, 1, 3) == "---" && substr(line, length(line)) == ",") line = substr(line, 1, length(line) - 1)
        print line > "kqz.dat"
    }
    close("kqz.dat")
}
