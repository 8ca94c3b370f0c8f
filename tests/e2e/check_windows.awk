# Reads mapped_windows.awk's output. Nothing but the box (-v box=ID) may be
# mapped until the box goes, and it exactly once; with -v after=never, nothing
# else afterwards either. Prints what is wrong and exits 1 then.
$1 == "map" && $2 == box { boxes++ }
$1 == "unmap" && $2 == box { gone = 1 }
$1 == "map" && $2 != box {
    if (!gone) { print "window " $2 " mapped before the box was dismissed"; bad = 1 }
    else if (after == "never") { print "window " $2 " mapped after the box"; bad = 1 }
}
END {
    if (boxes != 1) { print "the box was mapped " boxes + 0 " times"; bad = 1 }
    exit bad
}
