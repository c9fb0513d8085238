# Sourced by the benchmarks of the transcoder's work: that work spelled out for ffmpeg,
# and the check both sides' program streams must pass.

# The transcoder's output for a PAL box: the picture padded into 720x576, MPEG-2 at
# 6 Mbit/s (9 max, VBV 112 KiB), GOP 15 with two B-frames, MP2 at 224 kbit/s, a DVD
# program stream.
same_work=(-vf "pad=720:576:(ow-iw)/2:(oh-ih)/2" -r 25 -c:v mpeg2video -b:v 6000k -maxrate 9000k -minrate 0
  -bufsize 1835008 -g 15 -bf 2 -c:a mp2 -b:a 224k -ac 2 -f dvd -packetsize 2048)

# check_program_stream FILE SECONDS [STARTS]: "ok(...)" with the packet counts and the
#   duration ffprobe finds, or "BAD(...)": 720x576 25/1 mpeg2video and mp2, video frames
#   within 2 of SECONDS x 25, audio within 0.1 s of SECONDS. STARTS also wants the two
#   streams to start within 40 ms of each other.
check_program_stream() {
  local f=$1 seconds=$2 starts=${3:-} v a d
  v=$(ffprobe -v error -count_packets -select_streams v:0 \
    -show_entries stream=codec_name,width,height,r_frame_rate,start_time,nb_read_packets -of csv=p=0 "$f")
  a=$(ffprobe -v error -count_packets -select_streams a:0 \
    -show_entries stream=codec_name,sample_rate,start_time,nb_read_packets -of csv=p=0 "$f")
  d=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$f")
  # ffprobe's own field order: codec, width, height, rate, start, frames / codec, rate, start, frames.
  awk -v v="$v" -v a="$a" -v d="$d" -v s="$seconds" -v starts="$starts" 'BEGIN {
    if (v == "" || a == "") { print "BAD(missing stream)"; exit }
    split(v, f, ","); split(a, g, ",")
    if (f[1] != "mpeg2video" || f[2] != 720 || f[3] != 576 || f[4] != "25/1") { print "BAD(video " v ")"; exit }
    if (g[1] != "mp2") { print "BAD(audio " a ")"; exit }
    if (f[6] < s * 25 - 2 || f[6] > s * 25 + 2) { print "BAD(" f[6] " frames)"; exit }
    adur = g[4] * 1152 / g[2]
    if (adur < s - 0.1 || adur > s + 0.1) { print "BAD(audio " adur " s)"; exit }
    e = f[5] - g[3]
    if (starts && (e > 0.040 || e < -0.040)) { print "BAD(starts " f[5] " and " g[3] ")"; exit }
    printf "ok(%d video, %d audio packets, %.2f s audio, %.2f s)", f[6], g[4], adur, d
  }'
}
