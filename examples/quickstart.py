"""A first look at vantrel: variables, polynomials, evaluation and substitution."""
import vantrel

print("vantrel", vantrel.__version__)

# Process-wide options: at most two cores for parallel work, a fixed seed for
# the randomised encodings, six significant digits when printing.
vantrel.set_num_threads(2)
vantrel.set_seed(42)
vantrel.set_printoptions(precision=6)

# Every variable comes from a generator; its polynomials share its variables.
gen = vantrel.VariableGenerator()
x = gen.scalar("Binary", name="x")
y = gen.scalar("Integer", bounds=(0, 5), name="y")
s = gen.scalar("Ising")
print(gen)

# Polynomials follow each kind's rules: x*x = x for Binary, s*s = 1 for Ising.
objective = 3 * x * y - 2 * y**2 + (x + s) ** 2 + 1.5
print("objective:", objective)
print("degree:", objective.degree(), "terms:", len(objective))
print("as dict:", objective.as_dict())

# Substitute numbers or polynomials for variables, all at once.
print("with y = 2:", objective.substitute({y: 2}))
print("swapping x and s:", (x - s).substitute({x: s, s: x}))

# A fully substituted polynomial is a constant.
value = objective.substitute({x: 1, y: 2, s: -1})
print("value at x=1, y=2, s=-1:", float(value))

# Arrays of polynomials index, broadcast and reduce like NumPy arrays.
q = gen.array("Binary", (3, 4), name="q")
print("q =")
print(q)
row_sums = q.sum(axis=1)
print("row sums:", row_sums)
shifted = q + [10, 20, 30, 40]  # broadcasts along the rows
print("q[1, 1] + 20 =", shifted[1, 1])
print("q.T shape:", q.T.shape, "q[:, 1:3] shape:", q[:, 1:3].shape)
constants = vantrel.PolyArray([[1.5, 2.0], [3.0, 4.25]])
print("constant array to NumPy:", constants.to_numpy().tolist())
