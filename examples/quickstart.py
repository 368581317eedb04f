"""A first look at vantrel: import it and set its process-wide options."""
import vantrel

print("vantrel", vantrel.__version__)

# Use at most two cores for parallel work, fix the seed of the randomised
# encodings, and print coefficients with six significant digits.
vantrel.set_num_threads(2)
vantrel.set_seed(42)
vantrel.set_printoptions(precision=6)
print("settings applied")
