# The indicators R's TTR package (Debian r-cran-ttr) shares with our catalogue,
# for the cross-check in reference_test.cpp: reads bars "high,low,close,volume"
# from argv[1] and writes one column per check (in the order below) as CSV with
# 17 significant digits.
suppressPackageStartupMessages(library(TTR))
args <- commandArgs(trailingOnly = TRUE)
b <- read.csv(args[1], header = FALSE, col.names = c("hi", "lo", "cl", "vo"))
hlc <- cbind(High = b$hi, Low = b$lo, Close = b$cl)
hl <- cbind(b$hi, b$lo)
cl <- b$cl
vo <- b$vo
st <- stoch(hlc, 14, 3, 3)
md <- MACD(cl, 12, 26, 9, percent = FALSE)
bb <- BBands(cl, 20, sd = 2)
dc <- DonchianChannel(hl, 20)
adx <- ADX(hlc, 14)
out <- cbind(
  WMA(cl, 10), DEMA(cl, 10), HMA(cl, 16), RSI(cl, 14), CCI(hlc, 20), WPR(hlc, 14), MFI(hlc, vo, 14),
  st[, "fastK"], st[, "fastD"], runSD(cl, 20, sample = FALSE), ROC(cl, 9, type = "discrete"),
  momentum(cl, 10), md[, "macd"], md[, "signal"], MACD(cl, 12, 26, 9, percent = TRUE)[, "macd"],
  bb[, "mavg"], bb[, "up"], bb[, "dn"], bb[, "pctB"], dc[, "high"], dc[, "low"], dc[, "mid"],
  CMF(hlc, vo, 20), CMO(cl, 14), TRIX(cl, 15)[, "TRIX"], adx[, "DIp"], adx[, "DIn"], adx[, "ADX"],
  ultimateOscillator(hlc), chaikinAD(hlc, vo), VWMA(cl, vo, 20), ATR(hlc, 14)[, "atr"],
  EMV(hl, vo, 14)[, "maEMV"], SMA(vo, 20)
)
write.table(format(out, digits = 17), sep = ",", row.names = FALSE, col.names = FALSE, quote = FALSE)
