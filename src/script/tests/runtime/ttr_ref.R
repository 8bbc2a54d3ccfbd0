# The standard indicators from R's TTR package (Debian r-cran-ttr), for the kernel
# tests: reads bars "high,low,close,volume" from argv[1], writes one column per
# indicator (in the order below) to stdout as CSV with 17 significant digits.
suppressPackageStartupMessages(library(TTR))
args <- commandArgs(trailingOnly = TRUE)
bars <- read.csv(args[1], header = FALSE, col.names = c("high", "low", "close", "volume"))
hlc <- as.matrix(bars[, c("high", "low", "close")])
x <- bars$close
st <- stoch(hlc, nFastK = 14, nFastD = 3, nSlowD = 3)
bb <- BBands(x, n = 20, sd = 2)
dc <- DonchianChannel(cbind(bars$high, bars$low), n = 20)
md <- MACD(x, 12, 26, 9, percent = FALSE)
out <- cbind(
  sma = SMA(x, 14), ema = EMA(x, 14), wma = WMA(x, 10), rsi = RSI(x, 14),
  cci = CCI(hlc, 20), wpr = WPR(hlc, 14), mfi = MFI(hlc, bars$volume, 14),
  stoch_k = st[, "fastD"], stoch_d = st[, "slowD"],
  sd = runSD(x, 20, sample = FALSE), roc = ROC(x, 9, type = "discrete"), mom = momentum(x, 10),
  dema = DEMA(x, 10), hma = HMA(x, 16), macd = md[, "macd"], signal = md[, "signal"],
  bb_mid = bb[, "mavg"], bb_up = bb[, "up"], don_hi = dc[, "high"], don_lo = dc[, "low"],
  cor = runCor(x, bars$high, 10)
)
write.table(format(out, digits = 17), sep = ",", row.names = FALSE, col.names = FALSE, quote = FALSE)
