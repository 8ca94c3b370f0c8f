# Top-level windows mapped and unmapped in an "xev -root -event substructure"
# log, in order, one per line as "map ID" / "unmap ID"; override-redirect ones
# (menus, tooltips) and the window -v marker=ID left out.
/^(MapNotify|UnmapNotify) event/ { kind = ($1 == "MapNotify") ? "map" : "unmap"; next }
kind != "" {
    if (match($0, /window 0x[0-9a-f]+/)) {
        id = substr($0, RSTART + 7, RLENGTH - 7)
        if (id != marker && !(kind == "map" && $0 ~ /override YES/)) print kind, id
    }
    kind = ""
}
