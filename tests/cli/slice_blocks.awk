# Cuts every matrix block (rows x frames) into blocks of at most L frames;
# works for feature blocks (R x T) and for label blocks (T x 1, cut by rows).
BEGIN { FS = ","; if (!L) L = 40 }
state == 0 { h = $1 + 0; w = $2 + 0; r = 0; state = (h > 0) ? 1 : 0; if (!state) print h "," w; next }
{ row[r++] = $0; if (r == h) { emit(); state = 0 } }
function emit(   i, c, k, n, parts, line) {
  if (w == 1) {  # labels: one frame per row
    for (c = 0; c < h; c += L) {
      n = (c + L <= h) ? L : h - c
      print n ",1"
      for (i = c; i < c + n; i++) print row[i]
    }
    return
  }
  for (c = 1; c <= w; c += L) {
    n = (c + L - 1 <= w) ? L : w - c + 1
    print h "," n
    for (i = 0; i < h; i++) {
      split(row[i], parts, ",")
      line = parts[c]
      for (k = c + 1; k < c + n; k++) line = line "," parts[k]
      print line
    }
  }
}
