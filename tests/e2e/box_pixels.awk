# Sorts the pixels of a picture of the message box, given as ImageMagick's
# "txt:" listing (one "x,y: (r,g,b) ..." line per pixel, 8 bits a channel).
# Prints "drawn" or "blank", then the number of red and of coloured pixels.
BEGIN {
    FS = "[(),]"
    light_min = 200     # every channel above this: the light face of the box
    dark_max = 80       # every channel below this: text
    red_min = 150       # red above this with green and blue below red_gb_max: the stop icon
    red_gb_max = 90
    colour_spread = 80  # channels further apart than this: coloured, not grey
    text_min = 20       # at least this many dark pixels: the text is drawn
}
NR == 1 { next }  # the header line
{ all++ }
$3 > light_min && $4 > light_min && $5 > light_min { light++ }
$3 < dark_max && $4 < dark_max && $5 < dark_max { dark++ }
$3 > red_min && $4 < red_gb_max && $5 < red_gb_max { red++ }
{
    hi = $3; lo = $3
    if ($4 > hi) hi = $4; if ($5 > hi) hi = $5
    if ($4 < lo) lo = $4; if ($5 < lo) lo = $5
    if (hi - lo > colour_spread) colour++
}
# Drawn: mostly the light face, with some text on it.
END { print (2 * light > all && dark > text_min) ? "drawn" : "blank", red + 0, colour + 0 }
