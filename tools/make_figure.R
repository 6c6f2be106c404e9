# Draws the README figure: an lpm2() sample and a Poisson sample of the same
# population side by side. Run from the repository root with the package
# installed:
#   Rscript tools/make_figure.R [output.png]
library(marlune)

out <- commandArgs(trailingOnly = TRUE)[1]
if (is.na(out)) out <- file.path("man", "figures", "lpm2-vs-poisson.png")

set.seed(2026)
N <- 1000
x <- cbind(runif(N), runif(N))
prob <- rep(50 / N, N)
samples <- list(
  "lpm2(): spread over the plane" = lpm2(prob, x),
  "poisson_design(): independent draws" = poisson_design(prob)
)

png(out, width = 1400, height = 720, res = 150, type = "cairo")
par(mfrow = c(1, 2), mar = c(1, 1, 3, 1))
for (title in names(samples)) {
  s <- samples[[title]]
  plot(x, pch = 20, cex = 0.5, col = "grey75", asp = 1, axes = FALSE, xlab = "", ylab = "",
       main = sprintf("%s\n%d of %d units", title, length(s), N), cex.main = 0.95)
  box(col = "grey60")
  points(x[s, , drop = FALSE], pch = 19, cex = 1.1, col = "#1b5e9a")
}
invisible(dev.off())
cat("wrote", out, "\n")
