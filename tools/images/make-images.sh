#!/usr/bin/env bash
# Draws the page's product pictures: for each plug-in a showcase picture and a thumbnail, an
# abstract faceplate over a soft glow, each in the size the page shows it at (810 x 762 and
# 60 x 40) and in twice that size for displays of two pixels per point ("-2x", the page's srcset).
# Same input, same pictures.
# Usage: tools/images/make-images.sh [output folder, default manager/web/img]
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-"$root/manager/web/img"}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

W=1620
H=1524
IVORY='#EDE7DC'
WINE='#BC4553'
WINE_DARK='#9E3A44'

# The faceplate: x 240..1380, y 200..960; the thumbnail is cut around it.
PX0=240 PY0=200 PX1=1380 PY1=960

draws=()
add() { draws+=(-draw "$1"); }

# ImageMagick closes every stroked path, so open strokes go out and come back the same way.
# ring: centre x, centre y, radius, start and end angle in degrees (clockwise from 3 o'clock)
ring() {
  awk -v x="$1" -v y="$2" -v r="$3" -v a="$4" -v b="$5" 'BEGIN {
    k = 3.14159265 / 180; big = (b - a > 180) ? 1 : 0
    x0 = x + r * cos(a * k); y0 = y + r * sin(a * k); x1 = x + r * cos(b * k); y1 = y + r * sin(b * k)
    printf "path '"'"'M %.1f,%.1f A %d,%d 0 %d,1 %.1f,%.1f A %d,%d 0 %d,0 %.1f,%.1f'"'"'", x0, y0, r, r, big, x1, y1, r, r, big, x0, y0 }'
}

# curve: an open cubic path given as "M x,y C ... " with its retraced return
curve() {
  awk -v d="$1" 'BEGIN {
    n = split(d, t, " "); pts = 0
    for (i = 1; i <= n; i++) if (t[i] != "M" && t[i] != "C") p[++pts] = t[i]
    back = ""
    for (i = pts - 1; i >= 1; i -= 3) back = back " C " p[i] " " p[i - 1] " " p[i - 2]
    printf "path '"'"'%s%s'"'"'", d, back }'
}

# face: plate colour, rim colour, detail colour
face() {
  add "fill $1 stroke $2 stroke-width 3 roundrectangle $PX0,$PY0 $PX1,$PY1 38,38"
  add "stroke $3 stroke-width 2 line $((PX0 + 40)),$((PY0 + 92)) $((PX1 - 40)),$((PY0 + 92))"
  add "fill $WINE stroke none circle $((PX1 - 80)),$((PY0 + 46)) $((PX1 - 68)),$((PY0 + 46))"
  add "fill $3 stroke none roundrectangle $((PX0 + 48)),$((PY0 + 38)) $((PX0 + 260)),$((PY0 + 54)) 8,8"
  add "fill $3 stroke none roundrectangle $((PX0 + 48)),$((PY0 + 64)) $((PX0 + 170)),$((PY0 + 72)) 4,4"
}

# knob: centre x, centre y, radius, body, ring, amount 0..100
knob() {
  local x=$1 y=$2 r=$3 body=$4 ring=$5 amount=$6
  local start=135 end=$((135 + amount * 270 / 100))
  local ro=$((r + 18))
  add "fill none stroke rgba(237,231,220,0.14) stroke-width 8 $(ring $x $y $ro 135 405)"
  add "fill none stroke $ring stroke-width 8 $(ring $x $y $ro $start $end)"
  add "fill $body stroke rgba(0,0,0,0.35) stroke-width 4 circle $x,$y $((x + r)),$y"
  local angle=$(awk -v e="$end" 'BEGIN { a = e * 3.14159265 / 180; printf "%d %d", cos(a) * 1000, sin(a) * 1000 }')
  local cx=${angle% *} cy=${angle#* }
  add "stroke $IVORY stroke-width 7 line $((x + cx * r / 3000)),$((y + cy * r / 3000)) $((x + cx * (r - 10) / 1000)),$((y + cy * (r - 10) / 1000))"
}

# screen: x0 y0 x1 y1 colour
screen() {
  add "fill $5 stroke rgba(237,231,220,0.12) stroke-width 2 roundrectangle $1,$2 $3,$4 18,18"
}

grid() {
  local x0=$1 y0=$2 x1=$3 y1=$4 step=$5 colour=$6 x y
  for ((x = x0 + step; x < x1; x += step)); do add "stroke $colour stroke-width 1 line $x,$((y0 + 8)) $x,$((y1 - 8))"; done
  for ((y = y0 + step; y < y1; y += step)); do add "stroke $colour stroke-width 1 line $((x0 + 8)),$y $((x1 - 8)),$y"; done
}

# bars: x0 baseline width gap count colour seed height
bars() {
  local x=$1 base=$2 w=$3 gap=$4 n=$5 colour=$6 seed=$7 tall=$8 i h
  for ((i = 0; i < n; i++)); do
    h=$(awk -v i="$i" -v s="$seed" -v t="$tall" 'BEGIN { v = 0.55 + 0.45 * sin(i * 0.7 + s) * cos(i * 0.23 + s * 2); if (v < 0.12) v = 0.12; printf "%d", v * t }')
    add "fill $colour stroke none roundrectangle $x,$((base - h)) $((x + w)),$base 4,4"
    x=$((x + w + gap))
  done
}

# wave: x0 x1 centre amplitude colour seed
wave() {
  local x0=$1 x1=$2 mid=$3 amp=$4 colour=$5 seed=$6 x h
  for ((x = x0; x < x1; x += 9)); do
    h=$(awk -v x="$x" -v s="$seed" -v a="$amp" -v x0="$x0" -v x1="$x1" 'BEGIN { p = (x - x0) / (x1 - x0); env = sin(p * 3.14159); v = env * (0.35 + 0.65 * (sin(x * 0.05 + s) * sin(x * 0.013 + s * 3)) ^ 2); printf "%d", 4 + v * a }')
    add "stroke $colour stroke-width 5 line $x,$((mid - h)) $x,$((mid + h))"
  done
}

fader() {
  local x=$1 top=$2 bottom=$3 at=$4 cap=$5
  add "fill rgba(0,0,0,0.45) stroke none roundrectangle $((x - 6)),$top $((x + 6)),$bottom 6,6"
  add "fill $cap stroke rgba(0,0,0,0.4) stroke-width 3 roundrectangle $((x - 34)),$((at - 18)) $((x + 34)),$((at + 18)) 8,8"
  add "stroke rgba(15,15,16,0.8) stroke-width 3 line $((x - 22)),$at $((x + 22)),$at"
}

screw() {
  add "fill rgba(237,231,220,0.35) stroke rgba(0,0,0,0.5) stroke-width 2 circle $1,$2 $(($1 + 12)),$2"
  add "stroke rgba(0,0,0,0.6) stroke-width 3 line $(($1 - 7)),$(($2 - 7)) $(($1 + 7)),$(($2 + 7))"
}

# Each product: its glow, its plate and its controls.
draw_product() {
  draws=()
  case $1 in
    brevaton-master)
      glow='#4a2027' gx=1180 gy=380
      face '#1B1B1E' 'rgba(237,231,220,0.16)' 'rgba(237,231,220,0.22)'
      for x in 300 830; do
        screen $x 330 $((x + 490)) 600 '#E4DCCD'
        add "fill none stroke rgba(15,15,16,0.55) stroke-width 4 $(ring $((x + 245)) 590 200 205 335)"
        add "fill none stroke $WINE_DARK stroke-width 6 $(ring $((x + 245)) 590 200 305 335)"
        add "stroke #141416 stroke-width 6 line $((x + 245)),590 $((x + 245 + (x == 300 ? 90 : 130))),420"
      done
      for i in 0 1 2 3; do knob $((390 + i * 280)) 780 70 '#26262A' $WINE $((30 + i * 17)); done
      ;;
    brevaton-dyneq)
      glow='#3b1d2a' gx=380 gy=300
      face '#19191C' 'rgba(237,231,220,0.16)' 'rgba(237,231,220,0.22)'
      screen 300 330 1320 640 '#111113'
      grid 300 330 1320 640 85 'rgba(237,231,220,0.07)'
      add "fill none stroke $IVORY stroke-width 5 $(curve 'M 310,520 C 420,520 470,380 560,380 C 650,380 660,560 760,560 C 860,560 900,430 1010,430 C 1120,430 1180,500 1310,470')"
      add "fill none stroke $WINE stroke-width 5 $(curve 'M 310,540 C 420,540 470,440 560,440 C 650,440 660,590 760,590 C 860,590 900,470 1010,470 C 1120,470 1180,520 1310,500')"
      for p in 560,380 760,560 1010,430; do add "fill $WINE stroke $IVORY stroke-width 4 circle $p ${p%,*},$((${p#*,} + 14))"; done
      for i in 0 1 2 3 4; do knob $((380 + i * 215)) 800 52 '#26262A' $WINE $((20 + i * 15)); done
      ;;
    brevaton-strip)
      glow='#2e2a33' gx=800 gy=1200
      face '#1A1A1D' 'rgba(237,231,220,0.16)' 'rgba(237,231,220,0.22)'
      for i in 0 1 2 3 4 5; do
        x=$((360 + i * 140))
        fader $x 340 900 $((420 + (i * 97) % 420)) "$IVORY"
      done
      screen 1190 330 1320 900 '#111113'
      bars 1212 880 34 18 2 $WINE 1.3 480
      ;;
    brevaton-comp)
      glow='#51202a' gx=300 gy=1150
      face '#1C1B1E' 'rgba(237,231,220,0.16)' 'rgba(237,231,220,0.22)'
      screen 300 330 1320 470 '#111113'
      bars 330 450 22 8 32 'rgba(237,231,220,0.75)' 0.4 90
      add "fill $WINE stroke none roundrectangle 330,405 820,418 6,6"
      for i in 0 1 2 3; do knob $((420 + i * 260)) 700 92 '#26262A' $WINE $((70 - i * 14)); done
      ;;
    tarvo-vocal)
      glow='#4b2a22' gx=1250 gy=1150
      face '#E6DFD2' 'rgba(15,15,16,0.25)' 'rgba(15,15,16,0.25)'
      screen 300 330 1320 560 '#1A1A1D'
      wave 330 1290 445 95 "$IVORY" 0.9
      wave 330 1290 445 40 $WINE 2.1
      for i in 0 1 2; do knob $((470 + i * 340)) 770 88 '#2A2A2E' $WINE_DARK $((35 + i * 22)); done
      ;;
    tarvo-comp)
      glow='#3a2323' gx=300 gy=300
      face '#E2DACB' 'rgba(15,15,16,0.25)' 'rgba(15,15,16,0.25)'
      screen 300 330 900 900 '#1A1A1D'
      wave 330 870 500 120 "$IVORY" 0.2
      wave 330 870 730 70 $WINE 1.7
      add "stroke rgba(237,231,220,0.25) stroke-width 2 line 330,615 870,615"
      knob 1110 450 100 '#2A2A2E' $WINE_DARK 62
      knob 1110 780 70 '#2A2A2E' $WINE_DARK 28
      ;;
    tarvo-verb)
      glow='#2b2530' gx=810 gy=200
      face '#E8E1D5' 'rgba(15,15,16,0.25)' 'rgba(15,15,16,0.25)'
      screen 300 330 1320 640 '#1A1A1D'
      for r in 40 90 140 190 240 290; do
        add "fill none stroke rgba(237,231,220,$(awk -v r=$r 'BEGIN { printf "%.2f", 0.9 - r / 360 }')) stroke-width 4 circle 810,640 $((810 + r)),640"
      done
      add "fill #E8E1D5 stroke none rectangle 290,642 1330,945"
      add "fill $WINE stroke none circle 810,640 830,640"
      for i in 0 1 2 3; do knob $((420 + i * 260)) 820 62 '#2A2A2E' $WINE_DARK $((25 + i * 20)); done
      ;;
    tarvo-delay)
      glow='#452124' gx=1300 gy=420
      face '#E4DDCF' 'rgba(15,15,16,0.25)' 'rgba(15,15,16,0.25)'
      screen 300 330 1320 620 '#1A1A1D'
      for i in 0 1 2 3 4 5 6 7; do
        x=$((360 + i * 120)) h=$((230 * (8 - i) / 8))
        add "fill $([ $i -eq 0 ] && echo "$WINE" || echo 'rgba(237,231,220,0.8)') stroke none roundrectangle $x,$((600 - h)) $((x + 46)),600 8,8"
      done
      for i in 0 1 2; do knob $((470 + i * 340)) 800 78 '#2A2A2E' $WINE_DARK $((50 + i * 15)); done
      ;;
    yoln-rack)
      glow='#5a222c' gx=810 gy=760
      face '#141416' 'rgba(188,69,83,0.45)' 'rgba(237,231,220,0.18)'
      for row in 0 1 2; do
        y0=$((330 + row * 205)) y1=$((330 + row * 205 + 180))
        add "fill #5A2129 stroke rgba(237,231,220,0.18) stroke-width 2 roundrectangle 290,$y0 1330,$y1 14,14"
        screw 322 $((y0 + 30)); screw 322 $((y1 - 30)); screw 1298 $((y0 + 30)); screw 1298 $((y1 - 30))
        for i in 0 1 2 3; do knob $((470 + i * 190)) $(((y0 + y1) / 2)) 46 '#1F1F22' "$IVORY" $((20 + (row * 3 + i) * 8 % 70)); done
        screen 1080 $((y0 + 40)) 1250 $((y1 - 40)) '#111113'
        bars 1096 $((y1 - 52)) 16 8 6 "$([ $row -eq 2 ] && echo "$WINE" || echo 'rgba(237,231,220,0.75)')" $row 76
      done
      ;;
    *) echo "unknown product $1" >&2; return 1 ;;
  esac
}

ids=(brevaton-master brevaton-dyneq brevaton-strip brevaton-comp tarvo-vocal tarvo-comp
     tarvo-verb tarvo-delay yoln-rack)

for id in "${ids[@]}"; do
  draw_product "$id"
  convert -size ${W}x${H} -define gradient:center=$gx,$gy -define gradient:radii=1100,1100 \
    radial-gradient:"$glow"-'#0F0F10' \
    \( -size ${W}x${H} xc:none -fill 'rgba(0,0,0,0.55)' \
       -draw "roundrectangle $((PX0 + 10)),$((PY0 + 40)) $((PX1 + 10)),$((PY1 + 50)) 40,40" -blur 0x40 \) \
    -composite -strokewidth 1 "${draws[@]}" "$work/$id.png"
  # The caption sits on the lower left of the panel; the lower part stays quiet.
  convert "$work/$id.png" -strip -sampling-factor 4:2:0 -interlace none -quality 82 \
    "$out/vitrine-$id-2x.jpg"
  convert "$work/$id.png" -resize $((W / 2))x$((H / 2))! -strip -sampling-factor 4:2:0 \
    -interlace none -quality 82 "$out/vitrine-$id.jpg"
  for size in 120x80:-2x 60x40:; do
    convert "$work/$id.png" -crop 1260x840+180+160 +repage -resize "${size%%:*}!" -strip \
      -sampling-factor 4:4:4 -quality 90 "$out/thumb-$id${size#*:}.jpg"
  done
done
