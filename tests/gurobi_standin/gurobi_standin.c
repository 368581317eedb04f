/* A stand-in for Gurobi's C library, for the client's tests: the functions
 * the client resolves, with the behaviour the client relies on, over a
 * brute-force optimiser of Binary and bounded Integer variables. Every call
 * is written to a log that the tests read through standin_log().
 *
 * Test hooks: standin_reset, standin_log, standin_set_version,
 * standin_set_delay_ms (a slow run that GRBterminate ends) with
 * standin_delay_in_progress (whether a run is inside that wait, where a
 * GRBterminate is no longer lost),
 * standin_set_loadenv_delay_ms with standin_loadenv_in_progress (a slow
 * environment creation, and whether one is under way), standin_hold_loadenv
 * (while held, an environment creation waits on after its delay),
 * standin_refuse_parameter (the name answers "unknown parameter"),
 * standin_fail_loadenv (the licence is refused) and
 * standin_set_unavailable (an attribute answers "data not available") and
 * standin_fake_pool (the next runs skip the search and report a pool of
 * that many solutions at the lower bounds, objectives 0, 1, ..., for the
 * benchmarks of reading large pools) and standin_gate (the next call of
 * GRBwrite or GRBsetstrparam whose text argument contains a given text
 * creates one file, then waits until another exists, before it reads its
 * arguments).
 *
 * A slow load: with STAND_IN_LOAD_DELAY_MS set, loading the file takes that
 * long; with STAND_IN_LOAD_GATE set, it lasts until the file that it names
 * exists. The file that STAND_IN_LOADING_FILE names (if set) exists for
 * exactly the length of such a load. */
#include <math.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* Keeps models in memory and solves them by enumerating integer points, behind Gurobi's C function
   names. An environment holds parameters; GRBnewmodel copies them into the model, the add and set
   functions fill the model's arrays, and GRBoptimize builds a pool of solutions that the attribute
   getters and GRBwrite read. A failing call returns a nonzero code and leaves its text in the
   environment for GRBgeterrormsg. The hooks set static variables that these functions consult to
   delay, refuse or block, and standin_reset puts the settings back to their defaults. Log appends
   are serialised by a mutex. */
#define ERR_NULL_ARGUMENT 10002
#define ERR_INVALID_ARGUMENT 10003
#define ERR_UNKNOWN_ATTRIBUTE 10004
#define ERR_DATA_NOT_AVAILABLE 10005
#define ERR_INDEX_OUT_OF_RANGE 10006
#define ERR_UNKNOWN_PARAMETER 10007
#define ERR_NO_LICENSE 10009
#define ERR_FILE_WRITE 10013

typedef struct Param {
    char name[64];
    char kind; /* 'i', 'd', 's' */
    int ival;
    double dval;
    char sval[512];
} Param;

/* Stands alone when GRBloadenv allocates it, and lies inside a GRBmodel otherwise. Only the first
   sort may go to GRBfreeenv, since that frees the struct itself. */
typedef struct GRBenv {
    char error[1024];
    Param *params;
    int nparams;
} GRBenv;

/* One row: the sum of lval[i] * x[lind[i]] and of qval[k] * x[qrow[k]] * x[qcol[k]], compared with
   rhs by sense. The five arrays are the row's own copies, which GRBfreemodel releases. */
typedef struct Constr {
    int nlin, nquad;
    int *lind, *qrow, *qcol;
    double *lval, *qval;
    char sense;
    double rhs;
} Constr;

typedef struct Solution {
    double obj;
    double *x;
} Solution;

typedef int (*Callback)(void *model, void *cbdata, int where, void *usrdata);

typedef struct GRBmodel {
    GRBenv env;
    int nvars;
    double *lb, *ub, *obj;
    char *vtype;
    double objcon;
    int nq;
    int *qrow, *qcol;
    double *qval;
    int ncons;
    Constr *cons;
    /* 0 until a run sets it. While it is 0, GRBgetintattr answers 1 for Status and 0 for SolCount. */
    int status;
    double runtime;
    double nodes;
    int nsols;
    /* Sorted by objective, best first, so index 0 serves ObjVal, X and the solution files. Each x
       is a separate allocation of nvars values. */
    Solution *sols;
    Callback cb;
    void *usrdata;
    /* Set by GRBterminate and polled by wait_delay. Each run clears it at its start, so a request
       that arrives earlier has no effect. */
    volatile int terminate;
    int tuned;
} GRBmodel;

/* ---- hooks ------------------------------------------------------------- */

static pthread_mutex_t log_mutex = PTHREAD_MUTEX_INITIALIZER;
static char *log_text = NULL;
static size_t log_size = 0, log_capacity = 0;
static int version[3] = {12, 0, 3};
static int delay_ms = 0;
static int loadenv_delay_ms = 0;
/* A count, not a flag, because several threads can be creating environments at once. */
static int loadenv_in_progress = 0;
static int delay_in_progress = 0;
static int loadenv_held = 0;
static int fail_loadenv = 0;
static int fake_pool = 0;
static char refused[16][64];
static int nrefused = 0;
static char unavailable[16][64];
static int nunavailable = 0;
static pthread_mutex_t gate_mutex = PTHREAD_MUTEX_INITIALIZER;
/* An empty gate_function means that no gate is armed. The four strings are read and written under
   gate_mutex, so a call sees them from one arming. */
static char gate_function[64], gate_match[256], gate_reached[4096], gate_file[4096];

/* The client unloads the library when done with it: the log goes too, or a
   leak checker finds it unreachable. */
__attribute__((destructor)) static void free_log(void) {
    free(log_text);
    log_text = NULL;
    log_size = log_capacity = 0;
}

static void logf_(const char *format, ...) {
    char line[8192];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0) return;
    /* vsnprintf returns the length the full text would have. Text past 8190 characters is cut,
       which leaves room to add the newline within the 8192 bytes. */
    if (n > (int)sizeof line - 2) n = (int)sizeof line - 2;
    line[n++] = '\n';
    pthread_mutex_lock(&log_mutex);
    if (log_size + (size_t)n + 1 > log_capacity) {
        /* Doubling what is needed keeps reallocations rare. The first line "GRBloadenv" is 11
           bytes with its newline and needs 12 with the NUL, so 24 are reserved. */
        log_capacity = (log_size + (size_t)n + 1) * 2;
        log_text = realloc(log_text, log_capacity);
    }
    memcpy(log_text + log_size, line, (size_t)n);
    log_size += (size_t)n;
    log_text[log_size] = '\0';
    pthread_mutex_unlock(&log_mutex);
}

void standin_reset(void) {
    pthread_mutex_lock(&log_mutex);
    /* The buffer is kept and only emptied. Counters of calls in progress are not reset either: the
       calls that raised them lower them again. */
    log_size = 0;
    if (log_text) log_text[0] = '\0';
    pthread_mutex_unlock(&log_mutex);
    version[0] = 12, version[1] = 0, version[2] = 3;
    delay_ms = 0;
    loadenv_delay_ms = 0;
    __atomic_store_n(&loadenv_held, 0, __ATOMIC_SEQ_CST);
    fail_loadenv = 0;
    nrefused = 0;
    nunavailable = 0;
    fake_pool = 0;
    pthread_mutex_lock(&gate_mutex);
    /* Only disarms. A call already at the gate works on its own copies of the paths and still
       waits for its file. */
    gate_function[0] = '\0';
    pthread_mutex_unlock(&gate_mutex);
}
/* Points into the live buffer, which a later log line may move, so read or copy the text before
   the next logged call. */
const char *standin_log(void) { return log_text ? log_text : ""; }
void standin_set_version(int major, int minor, int technical) {
    version[0] = major, version[1] = minor, version[2] = technical;
}
void standin_set_delay_ms(int ms) { delay_ms = ms; }
void standin_set_loadenv_delay_ms(int ms) { loadenv_delay_ms = ms; }
int standin_loadenv_in_progress(void) { return __atomic_load_n(&loadenv_in_progress, __ATOMIC_SEQ_CST); }
void standin_hold_loadenv(int held) { __atomic_store_n(&loadenv_held, held, __ATOMIC_SEQ_CST); }
int standin_delay_in_progress(void) { return __atomic_load_n(&delay_in_progress, __ATOMIC_SEQ_CST); }
void standin_fail_loadenv(int fail) { fail_loadenv = fail; }
void standin_fake_pool(int count) { fake_pool = count; }
void standin_refuse_parameter(const char *name) {
    if (nrefused < 16) snprintf(refused[nrefused++], 64, "%s", name);
}
void standin_set_unavailable(const char *attribute) {
    if (nunavailable < 16) snprintf(unavailable[nunavailable++], 64, "%s", attribute);
}

void standin_gate(const char *function, const char *match, const char *reached, const char *gate) {
    pthread_mutex_lock(&gate_mutex);
    snprintf(gate_function, sizeof gate_function, "%s", function);
    snprintf(gate_match, sizeof gate_match, "%s", match);
    snprintf(gate_reached, sizeof gate_reached, "%s", reached);
    snprintf(gate_file, sizeof gate_file, "%s", gate);
    pthread_mutex_unlock(&gate_mutex);
}

static void sleep_ms(int ms);

/* The armed gate, once: `text` is the call's text argument. */
static void pass_gate(const char *function, const char *text) {
    char reached[4096], gate[4096];
    pthread_mutex_lock(&gate_mutex);
    /* An empty gate_match fits every text, since strstr finds the empty string anywhere; a null
       text never fits. */
    int armed = gate_function[0] && !strcmp(gate_function, function) && text && strstr(text, gate_match);
    if (armed) {
        /* Disarmed under the lock, so of two matching calls at once only one stops here. */
        gate_function[0] = '\0';
        memcpy(reached, gate_reached, sizeof reached);
        memcpy(gate, gate_file, sizeof gate);
    }
    /* Released before the wait, so other calls can get through pass_gate and a test can arm a new
       gate in the meantime. This is why the paths were copied. */
    pthread_mutex_unlock(&gate_mutex);
    if (!armed) return;
    FILE *mark = fopen(reached, "w");
    if (mark) fclose(mark);
    while (access(gate, F_OK) != 0) sleep_ms(1);
}

static int is_unavailable(const char *attribute) {
    for (int i = 0; i < nunavailable; ++i)
        if (strcmp(unavailable[i], attribute) == 0) return 1;
    return 0;
}

/* ---- environments and parameters ---------------------------------------- */

static int fail(GRBenv *env, int code, const char *format, ...) {
    if (env) {
        va_list args;
        va_start(args, format);
        vsnprintf(env->error, sizeof env->error, format, args);
        va_end(args);
    }
    return code;
}

static void sleep_ms(int ms) {
    struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

/* The library's initialisers, as a real one reads its files. */
__attribute__((constructor)) static void slow_load(void) {
    /* Runs while the dynamic loader brings the library in, so dlopen does not return before this
       does. Delay and gate add up: the sleep comes first, then the wait for the file. */
    const char *delay = getenv("STAND_IN_LOAD_DELAY_MS");
    const char *gate = getenv("STAND_IN_LOAD_GATE");
    if (!delay && !gate) return;
    const char *loading = getenv("STAND_IN_LOADING_FILE");
    FILE *mark = loading ? fopen(loading, "w") : NULL;
    if (mark) fclose(mark);
    if (delay) sleep_ms(atoi(delay));
    while (gate && access(gate, F_OK) != 0) sleep_ms(1);
    if (loading) remove(loading);
}

int GRBloadenv(GRBenv **envP, const char *logfilename) {
    (void)logfilename;
    logf_("GRBloadenv");
    if (loadenv_delay_ms > 0 || __atomic_load_n(&loadenv_held, __ATOMIC_SEQ_CST)) {
        /* Raised only on the slow path, so standin_loadenv_in_progress stays 0 for an ordinary
           creation. It covers both the delay and the hold. */
        __atomic_add_fetch(&loadenv_in_progress, 1, __ATOMIC_SEQ_CST);
        sleep_ms(loadenv_delay_ms);
        while (__atomic_load_n(&loadenv_held, __ATOMIC_SEQ_CST)) sleep_ms(1);
        __atomic_sub_fetch(&loadenv_in_progress, 1, __ATOMIC_SEQ_CST);
    }
    GRBenv *env = calloc(1, sizeof *env);
    *envP = env;
    /* The environment was stored in *envP before this, so the caller can read the message from it.
       It also has to free it, as after a success. */
    if (fail_loadenv) return fail(env, ERR_NO_LICENSE, "No Gurobi license found (stand-in)");
    return 0;
}

void GRBfreeenv(GRBenv *env) {
    logf_("GRBfreeenv");
    if (!env) return;
    free(env->params);
    free(env);
}

const char *GRBgeterrormsg(GRBenv *env) { return env ? env->error : ""; }

void GRBversion(int *majorP, int *minorP, int *technicalP) {
    *majorP = version[0], *minorP = version[1], *technicalP = version[2];
}

static Param *find_param(GRBenv *env, const char *name) {
    for (int i = 0; i < env->nparams; ++i)
        if (strcmp(env->params[i].name, name) == 0) return &env->params[i];
    return NULL;
}

static Param *put_param(GRBenv *env, const char *name, char kind) {
    /* Refusal is tested first, so it also hits a parameter that was set earlier. NULL means
       nothing but refusal here. */
    for (int i = 0; i < nrefused; ++i)
        if (strcmp(refused[i], name) == 0) return NULL;
    Param *p = find_param(env, name);
    if (!p) {
        /* May move the array, so a Param pointer from an earlier call is good only until the next
           new name is added. */
        env->params = realloc(env->params, sizeof(Param) * (size_t)(env->nparams + 1));
        p = &env->params[env->nparams++];
        memset(p, 0, sizeof *p);
        snprintf(p->name, sizeof p->name, "%s", name);
    }
    p->kind = kind;
    return p;
}

int GRBsetintparam(GRBenv *env, const char *name, int value) {
    logf_("GRBsetintparam %s %d", name, value);
    Param *p = put_param(env, name, 'i');
    if (!p) return fail(env, ERR_UNKNOWN_PARAMETER, "Unknown parameter '%s'", name);
    p->ival = value;
    return 0;
}

int GRBsetdblparam(GRBenv *env, const char *name, double value) {
    /* 17 significant digits identify a double exactly, so 0.1 is logged as 0.10000000000000001. */
    logf_("GRBsetdblparam %s %.17g", name, value);
    Param *p = put_param(env, name, 'd');
    if (!p) return fail(env, ERR_UNKNOWN_PARAMETER, "Unknown parameter '%s'", name);
    p->dval = value;
    return 0;
}

int GRBsetstrparam(GRBenv *env, const char *name, const char *value) {
    /* Comes before the value is read, so the caller's strings have to stay valid for as long as
       the call is held here. */
    pass_gate("GRBsetstrparam", name);
    logf_("GRBsetstrparam %s %s", name, value);
    Param *p = put_param(env, name, 's');
    if (!p) return fail(env, ERR_UNKNOWN_PARAMETER, "Unknown parameter '%s'", name);
    snprintf(p->sval, sizeof p->sval, "%s", value);
    return 0;
}

static int int_param(GRBenv *env, const char *name, int fallback) {
    Param *p = find_param(env, name);
    return p && p->kind == 'i' ? p->ival : fallback;
}

/* ---- models ------------------------------------------------------------- */

int GRBnewmodel(GRBenv *env, GRBmodel **modelP, const char *name, int numvars, double *obj, double *lb,
                double *ub, char *vtype, char **varnames) {
    (void)obj, (void)lb, (void)ub, (void)vtype, (void)varnames;
    logf_("GRBnewmodel '%s' %d", name, numvars);
    /* Zeroed, so the arrays are NULL and the first realloc acts as malloc. The model starts
       without variables whatever numvars says; GRBaddvars brings them. */
    GRBmodel *m = calloc(1, sizeof *m);
    /* The model's environment is a copy of the one it was made from. */
    m->env.nparams = env->nparams;
    /* The entries are copied, not shared. Later settings on the original environment do not reach
       the model, so they have to go through GRBgetenv. */
    if (env->nparams) {
        m->env.params = malloc(sizeof(Param) * (size_t)env->nparams);
        memcpy(m->env.params, env->params, sizeof(Param) * (size_t)env->nparams);
    }
    *modelP = m;
    return 0;
}

GRBenv *GRBgetenv(GRBmodel *model) { return model ? &model->env : NULL; }

static void free_solutions(GRBmodel *m) {
    for (int i = 0; i < m->nsols; ++i) free(m->sols[i].x);
    free(m->sols);
    m->sols = NULL;
    m->nsols = 0;
}

int GRBfreemodel(GRBmodel *m) {
    logf_("GRBfreemodel");
    if (!m) return 0;
    free(m->lb), free(m->ub), free(m->obj), free(m->vtype);
    free(m->qrow), free(m->qcol), free(m->qval);
    for (int i = 0; i < m->ncons; ++i) {
        Constr *c = &m->cons[i];
        free(c->lind), free(c->lval), free(c->qrow), free(c->qcol), free(c->qval);
    }
    free(m->cons);
    free_solutions(m);
    /* The environment is part of the model's own block, so only its parameter array is released
       apart. */
    free(m->env.params);
    free(m);
    return 0;
}

static void append_list(char *out, size_t size, int n, const int *a, const int *b, const double *v) {
    size_t used = strlen(out);
    /* An entry is at most two ints, a double and three separators, under 64 characters, so
       snprintf never cuts one and used stays within the buffer. Entries past the limit are left
       out. Terms 0 and 2 with 1 and -1 print as 0:1,2:-1. */
    for (int i = 0; i < n && used + 64 < size; ++i) {
        if (b)
            used += (size_t)snprintf(out + used, size - used, "%s%d*%d:%.17g", i ? "," : "", a[i], b[i], v[i]);
        else
            used += (size_t)snprintf(out + used, size - used, "%s%d:%.17g", i ? "," : "", a[i], v[i]);
    }
}

int GRBaddvars(GRBmodel *m, int numvars, int numnz, int *vbeg, int *vind, double *vval, double *obj, double *lb,
               double *ub, char *vtype, char **varnames) {
    (void)vbeg, (void)vind, (void)vval, (void)varnames;
    char text[6000] = "";
    size_t used = 0;
    for (int i = 0; i < numvars && used + 80 < sizeof text; ++i)
        used += (size_t)snprintf(text + used, sizeof text - used, "%s%c[%g,%g]", i ? "," : "", vtype[i], lb[i],
                                 ub[i]);
    logf_("GRBaddvars %d %d %s", numvars, numnz, text);
    /* m->nvars keeps the old count until the loop is over, because it is the offset for the new
       entries. With 3 variables present and 2 added, n is 5 and the loop fills indices 3 and 4. */
    int n = m->nvars + numvars;
    m->lb = realloc(m->lb, sizeof(double) * (size_t)n);
    m->ub = realloc(m->ub, sizeof(double) * (size_t)n);
    m->obj = realloc(m->obj, sizeof(double) * (size_t)n);
    m->vtype = realloc(m->vtype, (size_t)n);
    for (int i = 0; i < numvars; ++i) {
        m->lb[m->nvars + i] = lb ? lb[i] : 0.0;
        m->ub[m->nvars + i] = ub ? ub[i] : INFINITY;
        m->obj[m->nvars + i] = obj ? obj[i] : 0.0;
        m->vtype[m->nvars + i] = vtype ? vtype[i] : 'C';
    }
    m->nvars = n;
    return 0;
}

static int *copy_ints(const int *a, int n) {
    /* At least one element is requested, since malloc(0) may return NULL. The source may be NULL
       when n is 0, as it is for the quadratic part of a linear row. */
    int *out = malloc(sizeof(int) * (size_t)(n ? n : 1));
    if (n) memcpy(out, a, sizeof(int) * (size_t)n);
    return out;
}
static double *copy_doubles(const double *a, int n) {
    double *out = malloc(sizeof(double) * (size_t)(n ? n : 1));
    if (n) memcpy(out, a, sizeof(double) * (size_t)n);
    return out;
}

static int add_constr(GRBmodel *m, int nlin, int *lind, double *lval, int nquad, int *qrow, int *qcol,
                      double *qval, char sense, double rhs) {
    /* Checked before anything is allocated, so a refused row leaves the model's rows as they were. */
    if (sense != '<' && sense != '>' && sense != '=')
        return fail(&m->env, ERR_INVALID_ARGUMENT, "Invalid constraint sense '%c'", sense);
    m->cons = realloc(m->cons, sizeof(Constr) * (size_t)(m->ncons + 1));
    Constr *c = &m->cons[m->ncons++];
    c->nlin = nlin, c->nquad = nquad;
    c->lind = copy_ints(lind, nlin), c->lval = copy_doubles(lval, nlin);
    c->qrow = copy_ints(qrow, nquad), c->qcol = copy_ints(qcol, nquad), c->qval = copy_doubles(qval, nquad);
    c->sense = sense, c->rhs = rhs;
    return 0;
}

int GRBaddconstr(GRBmodel *m, int numnz, int *cind, double *cval, char sense, double rhs, const char *name) {
    char text[6000] = "";
    append_list(text, sizeof text, numnz, cind, NULL, cval);
    logf_("GRBaddconstr [%s] %c %.17g '%s'", text, sense, rhs, name);
    return add_constr(m, numnz, cind, cval, 0, NULL, NULL, NULL, sense, rhs);
}

int GRBaddqconstr(GRBmodel *m, int numlnz, int *lind, double *lval, int numqnz, int *qrow, int *qcol,
                  double *qval, char sense, double rhs, const char *name) {
    char lin[3000] = "", quad[3000] = "";
    append_list(lin, sizeof lin, numlnz, lind, NULL, lval);
    append_list(quad, sizeof quad, numqnz, qrow, qcol, qval);
    logf_("GRBaddqconstr [%s] [%s] %c %.17g '%s'", lin, quad, sense, rhs, name);
    return add_constr(m, numlnz, lind, lval, numqnz, qrow, qcol, qval, sense, rhs);
}

int GRBsetdblattr(GRBmodel *m, const char *name, double value) {
    logf_("GRBsetdblattr %s %.17g", name, value);
    if (strcmp(name, "ObjCon") != 0) return fail(&m->env, ERR_UNKNOWN_ATTRIBUTE, "Unknown attribute '%s'", name);
    m->objcon = value;
    return 0;
}

int GRBsetdblattrelement(GRBmodel *m, const char *name, int element, double value) {
    logf_("GRBsetdblattrelement %s %d %.17g", name, element, value);
    if (strcmp(name, "Obj") != 0) return fail(&m->env, ERR_UNKNOWN_ATTRIBUTE, "Unknown attribute '%s'", name);
    if (element < 0 || element >= m->nvars) return fail(&m->env, ERR_INDEX_OUT_OF_RANGE, "Index out of range");
    m->obj[element] = value;
    return 0;
}

int GRBaddqpterms(GRBmodel *m, int numqnz, int *qrow, int *qcol, double *qval) {
    char text[6000] = "";
    append_list(text, sizeof text, numqnz, qrow, qcol, qval);
    logf_("GRBaddqpterms %d [%s]", numqnz, text);
    m->qrow = realloc(m->qrow, sizeof(int) * (size_t)(m->nq + numqnz));
    m->qcol = realloc(m->qcol, sizeof(int) * (size_t)(m->nq + numqnz));
    m->qval = realloc(m->qval, sizeof(double) * (size_t)(m->nq + numqnz));
    memcpy(m->qrow + m->nq, qrow, sizeof(int) * (size_t)numqnz);
    memcpy(m->qcol + m->nq, qcol, sizeof(int) * (size_t)numqnz);
    memcpy(m->qval + m->nq, qval, sizeof(double) * (size_t)numqnz);
    m->nq += numqnz;
    return 0;
}

int GRBsetcallbackfunc(GRBmodel *m, Callback cb, void *usrdata) {
    logf_("GRBsetcallbackfunc");
    m->cb = cb, m->usrdata = usrdata;
    return 0;
}

void GRBterminate(GRBmodel *m) {
    logf_("GRBterminate");
    /* Only leaves a request. wait_delay looks at it in its slices; the enumeration itself does
       not. */
    if (m) m->terminate = 1;
}

/* ---- the brute-force optimiser ------------------------------------------ */

typedef struct CbData {
    double best;
} CbData;

int GRBcbget(void *cbdata, int where, int what, void *resultP) {
    CbData *data = cbdata;
    /* The three accepted pairs all give the best objective so far. GRBoptimize also calls back
       with where 6, for which each query ends in the error below. */
    if ((where == 3 && what == 3000) || (where == 4 && what == 4003) || (where == 2 && what == 2001)) {
        *(double *)resultP = data->best;
        return 0;
    }
    return ERR_INVALID_ARGUMENT;
}

static double objective(const GRBmodel *m, const double *x) {
    /* With constant 1, linear coefficients 2 and 3 and the term 4 * x0 * x1, the point (1,1) gives
       1 + 2 + 3 + 4 = 10. */
    double value = m->objcon;
    for (int i = 0; i < m->nvars; ++i) value += m->obj[i] * x[i];
    for (int k = 0; k < m->nq; ++k) value += m->qval[k] * x[m->qrow[k]] * x[m->qcol[k]];
    return value;
}

static int feasible(const GRBmodel *m, const double *x) {
    for (int j = 0; j < m->ncons; ++j) {
        const Constr *c = &m->cons[j];
        double lhs = 0.0;
        for (int i = 0; i < c->nlin; ++i) lhs += c->lval[i] * x[c->lind[i]];
        for (int i = 0; i < c->nquad; ++i) lhs += c->qval[i] * x[c->qrow[i]] * x[c->qcol[i]];
        if (c->sense == '<' && lhs > c->rhs + 1e-6) return 0;
        if (c->sense == '>' && lhs < c->rhs - 1e-6) return 0;
        if (c->sense == '=' && fabs(lhs - c->rhs) > 1e-6) return 0;
    }
    return 1;
}

/* Keeps the `limit` best solutions, best first; earlier ones win ties. */
static void keep(GRBmodel *m, const double *x, double value, int limit) {
    /* Searches from the worst end and stops at an equal value, so a newcomer goes behind its ties.
       With objectives 1, 3, 5 and limit 3, a new 3 lands at index 2 and pushes the 5 out. */
    int at = m->nsols;
    while (at > 0 && m->sols[at - 1].obj > value) --at;
    /* Reached when the pool is full of solutions at least as good, and for each solution when
       limit is 0 or less. */
    if (at >= limit) return;
    if (m->nsols < limit) {
        m->sols = realloc(m->sols, sizeof(Solution) * (size_t)(m->nsols + 1));
        m->sols[m->nsols].x = NULL;
        ++m->nsols;
    } else {
        free(m->sols[m->nsols - 1].x);
    }
    /* nsols already counts the slot being filled, hence the - 1: in a pool of 3 with at = 1, one
       entry moves from index 1 to 2. */
    memmove(&m->sols[at + 1], &m->sols[at], sizeof(Solution) * (size_t)(m->nsols - 1 - at));
    m->sols[at].obj = value;
    /* The enumeration goes on changing x, so the pool needs its own copy. */
    m->sols[at].x = copy_doubles(x, m->nvars);
}

/* Waits `delay_ms` in slices; 1 when GRBterminate came first. */
static int wait_delay(GRBmodel *m) {
    int terminated = 0;
    /* Raised after GRBoptimize has cleared the terminate flag, so a test that sees it above 0 can
       terminate the run without losing the request. */
    __atomic_add_fetch(&delay_in_progress, 1, __ATOMIC_SEQ_CST);
    /* Time is counted in whole 5 ms slices: a delay of 12 sleeps three times, about 15 ms. */
    for (int waited = 0; waited < delay_ms && !terminated; waited += 5) {
        terminated = m->terminate;
        if (!terminated) sleep_ms(5);
    }
    __atomic_sub_fetch(&delay_in_progress, 1, __ATOMIC_SEQ_CST);
    /* Read once more for a request made during the last slice, or when the delay is 0. */
    return terminated || m->terminate;
}

int GRBoptimize(GRBmodel *m) {
    logf_("GRBoptimize");
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    free_solutions(m);
    m->nodes = 0;
    m->terminate = 0;
    if (fake_pool > 0) {
        m->sols = calloc((size_t)fake_pool, sizeof(Solution));
        for (int k = 0; k < fake_pool; ++k) {
            m->sols[k].obj = k;
            m->sols[k].x = malloc(sizeof(double) * (size_t)(m->nvars ? m->nvars : 1));
            for (int i = 0; i < m->nvars; ++i) m->sols[k].x[i] = isfinite(m->lb[i]) ? m->lb[i] : 0.0;
        }
        m->nsols = fake_pool;
        m->status = 2;
        return 0;
    }
    double *x = calloc((size_t)(m->nvars ? m->nvars : 1), sizeof(double));
    double combinations = 1;
    for (int i = 0; i < m->nvars; ++i) {
        if (m->vtype[i] == 'C') {
            free(x);
            return fail(&m->env, ERR_INVALID_ARGUMENT, "The stand-in solves no continuous variable");
        }
        double lo = m->vtype[i] == 'B' ? fmax(m->lb[i], 0) : m->lb[i];
        double hi = m->vtype[i] == 'B' ? fmin(m->ub[i], 1) : m->ub[i];
        if (!isfinite(lo) || !isfinite(hi)) {
            free(x);
            return fail(&m->env, ERR_INVALID_ARGUMENT, "The stand-in needs finite bounds");
        }
        /* Rounded inwards and written back to the model, so the enumeration can step by 1: bounds
           0.5 and 2.7 become 1 and 2. */
        m->lb[i] = ceil(lo), m->ub[i] = floor(hi);
        /* An empty range gives 0, which skips the search and, without an interruption, ends in
           status 3. Three binaries and an integer from 0 to 4 give 2 * 2 * 2 * 5 = 40. */
        combinations *= m->ub[i] >= m->lb[i] ? m->ub[i] - m->lb[i] + 1 : 0;
        x[i] = m->lb[i];
    }
    /* 21 free binaries give 2097152 points and pass; 22 give 4194304 and are refused. */
    if (combinations > 4e6) {
        free(x);
        return fail(&m->env, ERR_INVALID_ARGUMENT, "Too many combinations for the stand-in");
    }
    int limit = int_param(&m->env, "PoolSolutions", 10);
    int interrupted = wait_delay(m);
    CbData data = {INFINITY};
    if (!interrupted && combinations > 0) {
        for (;;) {
            m->nodes += 1;
            if (feasible(m, x)) {
                double value = objective(m, x);
                /* Ties do not call back. data.best is updated first so that GRBcbget hands the
                   callback the new value, while the pool receives the solution only after the
                   callbacks. */
                if (value < data.best) {
                    data.best = value;
                    if (m->cb) {
                        int code = m->cb(m, &data, 3, m->usrdata);
                        if (!code) code = m->cb(m, &data, 4, m->usrdata);
                        if (!code) code = m->cb(m, &data, 6, m->usrdata); /* a message: ignored */
                        if (code) {
                            free(x);
                            return fail(&m->env, 10011, "Callback failed with %d", code);
                        }
                    }
                }
                keep(m, x, value, limit);
            }
            /* Counts like an odometer with variable 0 fastest: among three binaries (1,1,0) resets
               the first two and becomes (0,0,1). When each variable stands at its upper bound, i
               reaches nvars and the search ends. A model without variables gets one pass over its
               empty point. */
            int i = 0;
            while (i < m->nvars && x[i] >= m->ub[i]) x[i] = m->lb[i], ++i;
            if (i == m->nvars) break;
            x[i] += 1;
        }
    }
    free(x);
    m->status = interrupted ? 11 : (m->nsols > 0 ? 2 : 3);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    /* The nanosecond part may be negative and the sum is still right: from 5.9 s to 7.1 s is 2 -
       0.8 = 1.2. */
    m->runtime = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;
    return 0;
}

int GRBtunemodel(GRBmodel *m) {
    logf_("GRBtunemodel");
    m->terminate = 0;
    wait_delay(m);
    /* As many tuning results as the TuneResults parameter asks for, default 1. */
    m->tuned = int_param(&m->env, "TuneResults", 1) > 0;
    return 0;
}

int GRBgettuneresult(GRBmodel *m, int i) {
    logf_("GRBgettuneresult %d", i);
    /* tuned is 0 or 1, so index 0 is the one result that can exist. */
    if (!m->tuned || i != 0) return fail(&m->env, ERR_INDEX_OUT_OF_RANGE, "No tuning result %d", i);
    return 0;
}

/* ---- attributes ---------------------------------------------------------- */

static int solution_number(GRBmodel *m) { return int_param(&m->env, "SolutionNumber", 0); }

int GRBgetintattr(GRBmodel *m, const char *name, int *valueP) {
    /* Asked before the name is looked at, so a test can make an attribute unavailable whether or
       not a run has happened. */
    if (is_unavailable(name)) return fail(&m->env, ERR_DATA_NOT_AVAILABLE, "Unable to retrieve attribute '%s'", name);
    if (strcmp(name, "Status") == 0) *valueP = m->status ? m->status : 1;
    else if (strcmp(name, "NumVars") == 0) *valueP = m->nvars;
    else if (strcmp(name, "SolCount") == 0) *valueP = m->status ? m->nsols : 0;
    else if (strcmp(name, "TuneResultCount") == 0) *valueP = m->tuned;
    else if (strcmp(name, "BarIterCount") == 0)
        return fail(&m->env, ERR_DATA_NOT_AVAILABLE, "Unable to retrieve attribute '%s'", name);
    else return fail(&m->env, ERR_UNKNOWN_ATTRIBUTE, "Unknown attribute '%s'", name);
    return 0;
}

int GRBgetdblattr(GRBmodel *m, const char *name, double *valueP) {
    int has = m->nsols > 0;
    if (is_unavailable(name)) return fail(&m->env, ERR_DATA_NOT_AVAILABLE, "Unable to retrieve attribute '%s'", name);
    if (strcmp(name, "Runtime") == 0) *valueP = m->runtime;
    else if (strcmp(name, "NodeCount") == 0 || strcmp(name, "IterCount") == 0) *valueP = m->nodes;
    else if (strcmp(name, "PoolObjVal") == 0) {
        /* The caller picks the solution by setting SolutionNumber on the model's environment
           before it reads. Xn uses the same number, so value and point belong together. */
        int k = solution_number(m);
        if (k < 0 || k >= m->nsols) return fail(&m->env, ERR_DATA_NOT_AVAILABLE, "No solution %d", k);
        *valueP = m->sols[k].obj;
    } else if (strcmp(name, "ObjVal") == 0 || strcmp(name, "ObjBound") == 0 || strcmp(name, "ObjBoundC") == 0 ||
               strcmp(name, "PoolObjBound") == 0) {
        /* The enumeration is complete, so the bound equals the best objective and the gap below is
           0. */
        if (!has) return fail(&m->env, ERR_DATA_NOT_AVAILABLE, "Unable to retrieve attribute '%s'", name);
        *valueP = m->sols[0].obj;
    } else if (strcmp(name, "MIPGap") == 0 || strcmp(name, "IntVio") == 0 || strcmp(name, "BoundVio") == 0 ||
               strcmp(name, "ConstrVio") == 0) {
        if (!has) return fail(&m->env, ERR_DATA_NOT_AVAILABLE, "Unable to retrieve attribute '%s'", name);
        *valueP = 0.0;
    } else if (strcmp(name, "FarkasProof") == 0) {
        return fail(&m->env, ERR_DATA_NOT_AVAILABLE, "Unable to retrieve attribute '%s'", name);
    } else {
        return fail(&m->env, ERR_UNKNOWN_ATTRIBUTE, "Unknown attribute '%s'", name);
    }
    return 0;
}

int GRBgetdblattrarray(GRBmodel *m, const char *name, int start, int len, double *values) {
    if (start < 0 || start + len > m->nvars) return fail(&m->env, ERR_INDEX_OUT_OF_RANGE, "Index out of range");
    if (is_unavailable(name)) return fail(&m->env, ERR_DATA_NOT_AVAILABLE, "Unable to retrieve attribute '%s'", name);
    int k;
    if (strcmp(name, "X") == 0) k = 0;
    else if (strcmp(name, "Xn") == 0) k = solution_number(m);
    else return fail(&m->env, ERR_UNKNOWN_ATTRIBUTE, "Unknown attribute '%s'", name);
    if (k < 0 || k >= m->nsols) return fail(&m->env, ERR_DATA_NOT_AVAILABLE, "Unable to retrieve attribute '%s'", name);
    memcpy(values, m->sols[k].x + start, sizeof(double) * (size_t)len);
    return 0;
}

int GRBgetcharattrarray(GRBmodel *m, const char *name, int start, int len, char *values) {
    if (strcmp(name, "VType") != 0) return fail(&m->env, ERR_UNKNOWN_ATTRIBUTE, "Unknown attribute '%s'", name);
    if (start < 0 || start + len > m->nvars) return fail(&m->env, ERR_INDEX_OUT_OF_RANGE, "Index out of range");
    memcpy(values, m->vtype + start, (size_t)len);
    return 0;
}

int GRBgetstrattrarray(GRBmodel *m, const char *name, int start, int len, char **values) {
    /* Static, so the pointers handed out stay valid after the call. A name depends on the index
       alone, so filling a slot again writes the same text. */
    static char names[1 << 16][12];
    if (strcmp(name, "VarName") != 0) return fail(&m->env, ERR_UNKNOWN_ATTRIBUTE, "Unknown attribute '%s'", name);
    if (start < 0 || start + len > m->nvars || start + len > (1 << 16))
        return fail(&m->env, ERR_INDEX_OUT_OF_RANGE, "Index out of range");
    for (int i = 0; i < len; ++i) {
        snprintf(names[start + i], sizeof names[0], "C%d", start + i);
        values[i] = names[start + i];
    }
    return 0;
}

/* ---- files ---------------------------------------------------------------- */

/* The format's extension, before a compression suffix (written uncompressed here). */
static void extension(const char *path, char *out, size_t size) {
    const char *slash = strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    char copy[1024];
    snprintf(copy, sizeof copy, "%s", name);
    char *dot = strrchr(copy, '.');
    /* At most one compression suffix comes off: /tmp/m.lp.gz gives m.lp.gz, then m.lp, then .lp.
       The dot != copy test keeps a name that is only a suffix, such as .gz, from counting as an
       extension. */
    if (dot && dot != copy && (!strcmp(dot, ".gz") || !strcmp(dot, ".zip") || !strcmp(dot, ".bz2") || !strcmp(dot, ".7z"))) {
        *dot = '\0';
        dot = strrchr(copy, '.');
    }
    snprintf(out, size, "%s", dot && dot != copy ? dot : "");
}

int GRBwrite(GRBmodel *m, const char *filename) {
    pass_gate("GRBwrite", filename);
    logf_("GRBwrite %s", filename);
    char ext[64];
    extension(filename, ext, sizeof ext);
    int model_file = !strcmp(ext, ".lp") || !strcmp(ext, ".mps") || !strcmp(ext, ".rew") || !strcmp(ext, ".rlp") ||
                     !strcmp(ext, ".dua") || !strcmp(ext, ".dlp");
    int solution_file = !strcmp(ext, ".sol") || !strcmp(ext, ".json");
    /* Both refusals come before fopen, so they neither create nor empty a file. */
    if (!model_file && !solution_file) return fail(&m->env, ERR_INVALID_ARGUMENT, "Unknown file type for file '%s'", filename);
    if (solution_file && m->nsols == 0) return fail(&m->env, ERR_DATA_NOT_AVAILABLE, "No solution available");
    FILE *f = fopen(filename, "w");
    if (!f) return fail(&m->env, ERR_FILE_WRITE, "Unable to write to file '%s'", filename);
    if (model_file) {
        fprintf(f, "model %s vars %d constrs %d qterms %d\n", ext, m->nvars, m->ncons, m->nq);
    } else if (!strcmp(ext, ".sol")) {
        fprintf(f, "# Objective value = %.17g\n", m->sols[0].obj);
        for (int i = 0; i < m->nvars; ++i) fprintf(f, "C%d %.17g\n", i, m->sols[0].x[i]);
    } else {
        fprintf(f, "{\"ObjVal\": %.17g, \"X\": [", m->sols[0].obj);
        for (int i = 0; i < m->nvars; ++i) fprintf(f, "%s%.17g", i ? ", " : "", m->sols[0].x[i]);
        fprintf(f, "]}\n");
    }
    fclose(f);
    return 0;
}
