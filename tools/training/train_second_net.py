#!/usr/bin/python3
"""Trains a small convolutional network on the second recognizer's image and
measures it beside the exact pipeline and the second recognizer.

The samples come from `zuraru second-inputs` (one file per role, the very
samples train-second renders in it, and with --background the samples of
none of the classes), so the network learns on the image the library
computes: the ink's box scaled, keeping its aspect, to 32 x 32 gray, and
the ink's 4 size inputs. It has an output for each class and one for none
of them. The choice faces choose the epoch kept, the classes' temperature
(on their samples of the classes alone), the share of none (a shift of its
logit, kept in its bias) and the second stage's rejection rule, a logistic
of the exact pipeline's score and the network's log-odds of none and of
its best class with their products, and its bar rule: the chance that a
bar the network ranks as - and 一 is 一 (a logistic of the log of its width
over the text height, the network's log-odds of 一 against - and its height
over the text height) and the none probability below which the text height
accepts a bar whatever the rejection rule says; the held-out files give the
figures alone. A second pass (--answers-report) adds to the report what the library
answers with the data written, given the text height (second-inputs
--answers).

    zuraru second-inputs --model models/nondigit.lib --second models/nondigit.second \\
        --role training -n 400 --background 400 --font ... --out train.bin  # and choice, held-out
    /usr/bin/python3 tools/training/train_second_net.py --train train.bin \\
        --choice choice.bin --held-out held-out.bin --report net-report.txt

Training is seeded, its data order fixed, and it runs torch's
deterministic algorithms on one thread (--threads): the same files and
seed give the same bytes.
The data file it writes is what the library reads ("ZSD6", see
src/api/second_file.cpp); the fixture is the logits the library's tests
hold the shipped file to.
"""

import argparse
import hashlib
import math
import struct
import sys
import time

import numpy as np
import torch
from torch import nn

CLASSES = 33
NONE = CLASSES  # the output of none of the classes, last
OUTPUTS = CLASSES + 1
# The kind byte of a record: 0 for the classes, then the background's.
KINDS = ("classes", "digits", "letters", "marks", "Chinese", "specks", "blots", "borders", "stamps",
         "two characters")
NOISE_KINDS = range(5, 10)
GRID = 32
GRAY_LEVELS = 16
SIZE_INPUTS = 4
BAR, HYPHEN = 22, 32  # 一 and -, one class when merged

RECORD = np.dtype([
    ("class", "u1"), ("font", "u1"), ("number", "u1"),
    ("gray", "u1", (GRID * GRID,)), ("size", "<f4", (SIZE_INPUTS,)),
    ("exact_classes", "u1", (5,)), ("exact_confidence", "u1"),
    ("second_classes", "u1", (5,)), ("second_probabilities", "<f4", (5,)), ("kind", "u1"),
    # What the library answers given the text height (second-inputs --answers).
    ("text_height", "<f4"), ("exact_score", "<f4"), ("exact_verdict", "u1"), ("exact_best", "u1"),
    ("answer_class", "u1"), ("answer_probability", "<f4"), ("answer_none", "<f4"), ("answer_verdict", "u1"),
    ("answer_score", "<f4"),
])
ACCEPTED, REJECTED = 1, 2  # verdict bytes
LOG_ODDS_LIMIT = 30  # SecondLogOddsLimit


def read_records(path):
    records = np.fromfile(path, dtype=RECORD)
    if records.size == 0:
        sys.exit(f"train_second_net: '{path}' holds no samples")
    return records


def in_set(records):
    return records[records["class"] < CLASSES]


def tensors(records):
    gray = torch.from_numpy(records["gray"].astype(np.float32) / GRAY_LEVELS).reshape(-1, 1, GRID, GRID)
    size = torch.from_numpy(records["size"].copy())
    labels = torch.from_numpy(records["class"].astype(np.int64))
    return gray, size, labels


class SecondNet(nn.Module):
    """3 x 3 convolutions, each followed by a ReLU and a 2 x 2 max pool,
    whose last map is joined by the size inputs ahead of two linear layers,
    the last giving the classes' logits and that of none of them."""

    def __init__(self, widths=(24, 48, 96, 128), hidden=128):
        super().__init__()
        layers, previous = [], 1
        for w in widths:
            layers += [nn.Conv2d(previous, w, 3, padding=1), nn.ReLU(), nn.MaxPool2d(2)]
            previous = w
        self.features = nn.Sequential(*layers)
        side = GRID >> len(widths)
        self.hidden = nn.Linear(previous * side * side + SIZE_INPUTS, hidden)
        self.out = nn.Linear(hidden, OUTPUTS)

    def forward(self, gray, size):
        x = self.features(gray).flatten(1)
        x = torch.relu(self.hidden(torch.cat([x, size], 1)))
        return self.out(x)


def multiply_adds(net):
    total, side = 0, GRID
    for m in net.features:
        if isinstance(m, nn.Conv2d):
            total += m.in_channels * m.out_channels * 9 * side * side
        if isinstance(m, nn.MaxPool2d):
            side //= 2
    return total + net.hidden.in_features * net.hidden.out_features + net.out.in_features * net.out.out_features


def logits_of(net, gray, size, batch=2048):
    net.eval()
    with torch.no_grad():
        return torch.cat([net(gray[i:i + batch], size[i:i + batch]) for i in range(0, len(gray), batch)])


def choose_temperature(logits, labels):
    """The temperature of the least log loss, on a grid of 1/32 octaves."""
    best, taken = math.inf, 1.0
    for step in range(-96, 97):
        t = 2.0 ** (step / 32)
        loss = nn.functional.cross_entropy(logits / t, labels).item()
        if loss < best:
            best, taken = loss, t
    return taken


def choose_class_temperature(records, logits):
    """The classes' temperature: of the least log loss of the in-set samples
    over the classes alone, so that the out-of-set samples, over-sure of
    some class, do not pull it."""
    pick = torch.from_numpy(records["class"] < CLASSES)
    return choose_temperature(logits[pick, :CLASSES], torch.from_numpy(records["class"][pick.numpy()].astype(np.int64)))


def choose_none_bias(records, logits, temperature):
    """The none output's share, apart from the classes' temperature: the
    shift of its scaled logit (1/16 steps) of the least log loss over all
    the choice samples, in set and not."""
    labels = torch.from_numpy(records["class"].astype(np.int64))
    scaled = logits / temperature
    best, taken = math.inf, 0.0
    for step in range(-320, 321):
        shifted = scaled.clone()
        shifted[:, NONE] += step / 16
        loss = nn.functional.cross_entropy(shifted, labels).item()
        if loss < best:
            best, taken = loss, step / 16
    return taken


def log_odds(p):
    p = np.asarray(p, dtype=np.float64)
    with np.errstate(divide="ignore"):
        z = np.log(p) - np.log1p(-p)
    return np.clip(np.nan_to_num(z, nan=0.0, posinf=LOG_ODDS_LIMIT, neginf=-LOG_ODDS_LIMIT),
                   -LOG_ODDS_LIMIT, LOG_ODDS_LIMIT)


def rejection_inputs(records, logits, temperature):
    """The second stage's rejection inputs: the exact pipeline's score, the
    log-odds of none and of the best class, each limited as the library
    limits them, then their products (i <= j) over 10 (SecondRejection)."""
    p = torch.softmax(logits / temperature, 1).numpy().astype(np.float64)
    u = np.stack([np.clip(records["exact_score"].astype(np.float64), -LOG_ODDS_LIMIT, LOG_ODDS_LIMIT),
                  log_odds(p[:, NONE]), log_odds(p[:, :CLASSES].max(1))], 1)
    products = [u[:, i] * u[:, j] / 10 for i in range(3) for j in range(i, 3)]
    return np.concatenate([u, np.stack(products, 1)], 1)


def fit_logistic(x, y, iterations=50, ridge=1e-3, balanced=True):
    """Weights and bias of the logistic of the least log loss (Newton's
    steps), the two sides weighed equally, or each sample alike."""
    a = np.concatenate([x, np.ones((len(x), 1))], 1)
    weight = np.where(y, 0.5 / y.sum(), 0.5 / (~y).sum()) if balanced else np.full(len(y), 1 / len(y))
    w = np.zeros(a.shape[1])
    for _ in range(iterations):
        q = 1 / (1 + np.exp(-(a @ w)))
        gradient = a.T @ (weight * (q - y)) + ridge * w
        hessian = (a * (weight * q * (1 - q))[:, None]).T @ a + ridge * np.eye(len(w))
        w -= np.linalg.solve(hessian, gradient)
    return w


def level_for(scores, lost):
    """The score past which at most `lost` of these (the right answers') lie."""
    s = np.sort(scores)[::-1]
    return float(s[min(int(lost * len(s)), len(s) - 1)])


def choose_rejection(records, logits, temperature, lost):
    """The logistic of the rejection inputs that tells the out-of-set
    samples from those of the classes, its bias moved so that at most `lost`
    of the right answers score above 0."""
    return choose_rejection_of(rejection_inputs(records, logits, temperature), records, logits, lost)


def choose_rejection_of(x, records, logits, lost):
    w = fit_logistic(x, records["kind"] > 0)
    scores = x @ w[:-1] + w[-1]
    w[-1] -= level_for(scores[right_answers(records, logits)], lost)
    return w


def rejection_rules(records, logits, temperature, lost):
    """The ways of rejecting compared on the choice faces, each placed to
    reject `lost` of the right answers there: name -> rejected mask."""
    x = rejection_inputs(records, logits, temperature)
    right = right_answers(records, logits)
    exact, none = x[:, 0], x[:, 1]
    w = choose_rejection_of(x, records, logits, lost)
    rules = {"none alone": none > level_for(none[right], lost),
             "exact rule alone": exact > level_for(exact[right], lost)}
    # Both levels at once, each rejecting half of what one may.
    rules["either of the two"] = (none > level_for(none[right], lost / 2)) | (exact > level_for(exact[right], lost / 2))
    linear = choose_rejection_of(x[:, :3], records, logits, lost)
    rules["logistic of the three"] = x[:, :3] @ linear[:-1] + linear[-1] > 0
    rules["with their products"] = x @ w[:-1] + w[-1] > 0
    return rules


def rejection_comparison(records, logits, temperature):
    lines = ["  out of set accepted / right answers rejected on the choice faces, each rule placed on them:"]
    for lost in (0.005, 0.0075, 0.01):
        for name, rejected in rejection_rules(records, logits, temperature, lost).items():
            right = right_answers(records, logits)
            kinds = records["kind"]
            per_kind = ", ".join(f"{KINDS[k]} {100 * (~rejected[kinds == k]).mean():.1f}%"
                                 for k in range(1, len(KINDS)) if (kinds == k).any())
            lines.append(f"    {100 * lost:.2g}% lost, {name:<21} {100 * (~rejected[kinds > 0]).mean():5.2f}% / "
                         f"{100 * rejected[right].mean():.2f}%  ({per_kind})")
    return "\n".join(lines)


BITMAP_SIDE = 128
# The exact pipeline's bar shape (src/verdict/rejection.hpp): ShortestBarLength,
# LongestBarLength, UnwideBarHeight, SparseBarCoverage.
SHORTEST_BAR, LONGEST_BAR, UNWIDE_BAR, SPARSE_BAR = 0.2, 1.25, 0.7, 0.1
# The most of a kind of none of the classes that the text height may let
# through beside what the rejection rule lets through.
BAR_KIND_ACCEPTED = 0.015


def bar_inputs(records, logits, temperature):
    """The bar rule's inputs (SecondBars): the log of the ink box's width
    over the text height, the network's log-odds of 一 against - and the
    box's height over the text height; and
    which samples the rule reads (the network's best two classes the bars,
    a text height) and which are of a bar's shape and length."""
    width = np.rint(records["size"][:, 0].astype(np.float64) * BITMAP_SIDE)
    height = np.rint(records["size"][:, 1].astype(np.float64) * BITMAP_SIDE)
    text = records["text_height"].astype(np.float64)
    with np.errstate(divide="ignore", invalid="ignore"):
        length, thickness = width / text, height / text
    margin = np.clip((logits[:, BAR] - logits[:, HYPHEN]).numpy().astype(np.float64) / temperature,
                     -LOG_ODDS_LIMIT, LOG_ODDS_LIMIT)
    best_two = torch.topk(logits[:, :CLASSES], 2, 1).indices.numpy()
    read = (text > 0) & np.isin(best_two, (BAR, HYPHEN)).all(1)
    shape = ((length >= SHORTEST_BAR) & (length <= LONGEST_BAR) & ~(height > UNWIDE_BAR * width)
             & ~(records["size"][:, 3] < SPARSE_BAR))
    # SecondShortestBar: ln(0) would be unbounded.
    x = np.stack([np.log(np.maximum(np.nan_to_num(length), 1 / 256)), margin, np.nan_to_num(thickness)], 1)
    return x, read, read & shape


def choose_none_limit(records, logits, temperature, rejection):
    """The largest none probability (in 1/100 steps) below which a bar of a
    bar's shape is accepted whatever the rejection rule's score such that no
    kind of none of the classes is accepted more than BAR_KIND_ACCEPTED
    (or than the rule alone accepts it, if more)."""
    _, _, shape = bar_inputs(records, logits, temperature)
    none = none_probabilities(logits, temperature)
    by_rule = ~rejected_by(rejection, records, logits, temperature)
    kinds = records["kind"]
    taken = 0.0
    for step in range(1, 101):
        limit = step / 100
        accepted = by_rule | (shape & (none < limit))
        if all(accepted[kinds == k].mean() <= max(BAR_KIND_ACCEPTED, by_rule[kinds == k].mean())
               for k in range(1, len(KINDS)) if (kinds == k).any()):
            taken = limit
    return taken


def choose_bars(records, logits, temperature, rejection):
    """The bar rule: the logistic of the least log loss of the chance that a
    bar the rule reads is 一, over the choice faces' bars, and the none
    limit of choose_none_limit."""
    x, read, _ = bar_inputs(records, logits, temperature)
    pick = read & np.isin(records["class"], (BAR, HYPHEN))
    w = fit_logistic(x[pick], records["class"][pick] == BAR, balanced=False)
    return np.concatenate([w, [choose_none_limit(records, logits, temperature, rejection)]])


def bar_table(title, records, logits, temperature, bars):
    """The bars the bar rule reads: told apart, and how sure."""
    x, read, _ = bar_inputs(records, logits, temperature)
    pick = read & np.isin(records["class"], (BAR, HYPHEN))
    one = 1 / (1 + np.exp(-(x[pick] @ bars[:3] + bars[3])))
    right = (one > 0.5) == (records["class"][pick] == BAR)
    sure = np.maximum(one, 1 - one) >= 0.99
    return (f"{title} {int(pick.sum())} bars of the classes: told apart {100 * right.mean():.2f}%, "
            f"{100 * sure.mean():.2f}% at >= 0.99 of 一 or - with {int((sure & ~right).sum())} errors")


def figures(truth, classes, probability, sure):
    """top-1, merged, top-5, sure share, sure errors, sure merged errors, ECE."""
    best = classes[:, 0]
    right = best == truth
    bars = np.isin(truth, (BAR, HYPHEN)) & np.isin(best, (BAR, HYPHEN))
    merged = right | bars
    top5 = (classes == truth[:, None]).any(1)
    bins = np.clip((probability * 20).astype(int), 0, 19)
    ece = sum(abs(probability[bins == b].sum() - right[bins == b].sum()) for b in range(20)) / len(truth)
    return {
        "top-1": right.mean(), "merged": merged.mean(), "top-5": top5.mean(),
        "sure": sure.mean(), "sure errors": int((sure & ~right).sum()),
        "sure merged errors": int((sure & ~merged).sum()), "ECE": ece, "images": len(truth),
    }


def side_by_side(records, logits, temperature):
    """The in-set samples' figures; the network's class probabilities are
    its softmax over the classes and none, not renormalised."""
    pick = records["class"] < CLASSES
    records, logits = records[pick], logits[torch.from_numpy(pick)]
    truth = records["class"].astype(np.int64)
    p = torch.softmax(logits / temperature, 1)[:, :CLASSES]
    top = torch.topk(p, 5, 1)
    net_classes, net_p = top.indices.numpy(), top.values[:, 0].numpy().astype(np.float64)
    rows = {
        "network": figures(truth, net_classes, net_p, net_p >= 0.99),
        "second recognizer": figures(truth, records["second_classes"].astype(np.int64),
                                     records["second_probabilities"][:, 0].astype(np.float64),
                                     records["second_probabilities"][:, 0] >= 0.99),
        "exact pipeline": figures(truth, records["exact_classes"].astype(np.int64),
                                  records["exact_confidence"] / 255.0, records["exact_confidence"] >= 253),
    }
    return rows


def table(title, rows):
    lines = [title, f"  {'':<20} {'top-1':>8} {'merged':>8} {'top-5':>8} {'>= 0.99':>8} {'errors there':>13} {'ECE':>7}"]
    for name, f in rows.items():
        lines.append(f"  {name:<20} {100 * f['top-1']:7.2f}% {100 * f['merged']:7.2f}% {100 * f['top-5']:7.2f}% "
                     f"{100 * f['sure']:7.2f}% {f['sure errors']:>5} ({f['sure merged errors']} merged) "
                     f"{100 * f['ECE']:6.2f}%")
    return "\n".join(lines)


def confusions(records, logits):
    pick = records["class"] < CLASSES
    truth = records["class"][pick]
    best = logits[torch.from_numpy(pick), :CLASSES].argmax(1).numpy()
    pairs = {}
    for t, b in zip(truth[best != truth], best[best != truth]):
        pairs[(int(t), int(b))] = pairs.get((int(t), int(b)), 0) + 1
    ranked = sorted(pairs.items(), key=lambda kv: -kv[1])[:10]
    return ", ".join(f"{t}->{b} {n}" for (t, b), n in ranked) or "none"


def none_probabilities(logits, temperature):
    return torch.softmax(logits / temperature, 1)[:, NONE].numpy().astype(np.float64)


def right_answers(records, logits):
    pick = records["class"] < CLASSES
    best = logits[:, :CLASSES].argmax(1).numpy()
    return pick & (best == records["class"])


def rejected_by(rejection, records, logits, temperature):
    """Which samples the second stage's rule rejects (score above 0)."""
    x = rejection_inputs(records, logits, temperature)
    return x @ rejection[:-1] + rejection[-1] > 0


def none_table(title, records, logits, rejected):
    """Out-of-set samples accepted (not `rejected`), by kind, and right
    answers lost (rejected), by face."""
    accepted = ~rejected
    right = right_answers(records, logits)
    lines = [title]
    kinds = records["kind"]
    rows = [(KINDS[k], kinds == k) for k in range(1, len(KINDS))] + [
        ("noise, all kinds", np.isin(kinds, NOISE_KINDS)), ("out of set, all", kinds > 0)]
    for name, pick in rows:
        if pick.any():
            lines.append(f"  {name:<20} {100 * accepted[pick].mean():6.2f}% accepted of {int(pick.sum())}")
    lines.append(f"  right answers lost   {100 * (~accepted[right]).mean():6.2f}% of {int(right.sum())}")
    for font in np.unique(records["font"][right]):
        pick = right & (records["font"] == font)
        lines.append(f"    face {font}: {100 * (~accepted[pick]).mean():6.2f}% of {int(pick.sum())}")
    return "\n".join(lines), 100 * accepted[kinds > 0].mean(), 100 * (~accepted[right]).mean()


def answer_figures(records, classes, verdict, probability=None):
    """Of the library's answers with the text height: bars told apart (of
    the bars answered as a bar), right answers rejected, out-of-set samples
    accepted by kind, and, with `probability`, the share at >= 0.99 and the
    errors there."""
    truth = records["class"]
    in_set = truth < CLASSES
    right = in_set & (classes == truth)
    bars = np.isin(truth, (BAR, HYPHEN)) & np.isin(classes, (BAR, HYPHEN))
    f = {"bars": 100 * (classes[bars] == truth[bars]).mean() if bars.any() else float("nan"),
         "bar count": int(bars.sum()), "rejected": 100 * (verdict[right] == REJECTED).mean(),
         "accepted": 100 * (verdict[records["kind"] > 0] == ACCEPTED).mean()}
    kinds = records["kind"]
    f["kinds"] = {KINDS[k]: 100 * (verdict[kinds == k] == ACCEPTED).mean()
                  for k in range(1, len(KINDS)) if (kinds == k).any()}
    noise = np.isin(kinds, NOISE_KINDS)
    if noise.any():
        f["kinds"]["noise, all kinds"] = 100 * (verdict[noise] == ACCEPTED).mean()
    if probability is not None:
        sure = in_set & (probability >= 0.99)
        f["sure"] = 100 * sure.sum() / in_set.sum()
        f["sure errors"] = int((sure & ~right).sum())
    return f


def answers_table(title, records):
    """The library's answers given the text height, at both stages."""
    rows = {"second stage": answer_figures(records, records["answer_class"], records["answer_verdict"],
                                           records["answer_probability"]),
            "exact pipeline": answer_figures(records, records["exact_best"], records["exact_verdict"])}
    lines = [title]
    for name, f in rows.items():
        sure = (f" {f['sure']:.2f}% at >= 0.99 with {f['sure errors']} errors;" if "sure" in f else "")
        lines.append(f"  {name:<16}{sure} bars told apart {f['bars']:.2f}% of {f['bar count']} answered as a bar; "
                     f"out of set accepted {f['accepted']:.2f}%, right answers rejected {f['rejected']:.2f}%")
        lines.append("    accepted by kind: " + ", ".join(f"{k} {v:.2f}%" for k, v in f["kinds"].items()))
    return "\n".join(lines), rows


def network_of_data(path):
    """The network and temperature of a second recognizer's data file
    (ZSD2 to ZSD7: the float layers come first in each), to calibrate it again
    without training."""
    with open(path, "rb") as f:
        data = f.read()[:-32]
    magic = data[:4]
    if magic not in (b"ZSD2", b"ZSD3", b"ZSD4", b"ZSD5", b"ZSD6", b"ZSD7"):
        sys.exit(f"train_second_net: '{path}' is not a network's data")
    grid, size_inputs, outputs, count = struct.unpack_from("<4I", data, 36)
    if (grid, size_inputs, outputs) != (GRID, SIZE_INPUTS, OUTPUTS):
        sys.exit(f"train_second_net: '{path}' is for another image or outputs")
    at = 52
    widths = struct.unpack_from(f"<{count + 1}I", data, at)
    at += 4 * (count + 1)
    (temperature,) = struct.unpack_from("<f", data, at)
    at += 4
    net = SecondNet(widths[:count], widths[count])
    layers = [m for m in net.features if isinstance(m, nn.Conv2d)] + [net.hidden, net.out]
    with torch.no_grad():
        for m in layers:
            for tensor in (m.weight, m.bias):
                n = tensor.numel()
                values = np.frombuffer(data, dtype="<f4", count=n, offset=at)
                tensor.copy_(torch.from_numpy(values.copy()).reshape(tensor.shape))
                at += 4 * n
    return net, temperature


def layer_bytes(weight, bias):
    return (weight.detach().numpy().astype("<f4").tobytes() + bias.detach().numpy().astype("<f4").tobytes())


def write_data(net, temperature, rejection, bars, model_file, out):
    """The second recognizer's data file of a network with its rejection
    and bar rules ("ZSD6", see src/api/second_file.cpp), for the model in
    `model_file`."""
    with open(model_file, "rb") as f:
        fingerprint = hashlib.sha256(f.read()).digest()
    convolutions = [m for m in net.features if isinstance(m, nn.Conv2d)]
    body = b"ZSD6" + fingerprint + struct.pack("<4I", GRID, SIZE_INPUTS, net.out.out_features, len(convolutions))
    body += struct.pack(f"<{len(convolutions) + 1}I", *[m.out_channels for m in convolutions], net.hidden.out_features)
    body += struct.pack("<f", temperature)
    for m in convolutions + [net.hidden, net.out]:
        body += layer_bytes(m.weight, m.bias)
    body += np.asarray(rejection, dtype="<f4").tobytes() + np.asarray(bars, dtype="<f4").tobytes()
    with open(out, "wb") as f:
        f.write(body + hashlib.sha256(body).digest())


def write_fixture(net, records, out):
    """A few images and the network's logits for them, one line each:
    class, the 1,024 gray levels, the 4 size inputs and the 34 logits (the
    classes', then none's); the library's inference is held to them."""
    gray, size, _ = tensors(records)
    logits = logits_of(net, gray, size)
    with open(out, "w", encoding="ascii") as f:
        for r, z in zip(records, logits.numpy()):
            values = [str(int(r["class"]))] + [str(int(g)) for g in r["gray"]]
            values += [f"{float(v):.9g}" for v in r["size"]] + [f"{float(v):.9g}" for v in z]
            f.write(" ".join(values) + "\n")


def fixture_records(records, count):
    """`count` samples of different classes spread over the file, one of
    none of them when the file has one, and an image without ink."""
    picked = [np.flatnonzero(records["class"] == c)[0] for c in range(0, CLASSES, max(1, CLASSES // count))][:count]
    picked += list(np.flatnonzero(records["class"] == NONE)[:1])
    empty = records[:1].copy()
    empty["gray"], empty["size"] = 0, 0
    return np.concatenate([records[picked], empty])


def make_repeatable(threads):
    """The same bytes from the same command: deterministic algorithms and
    a fixed thread count. oneDNN's convolutions on several threads have
    given other weights in two runs of one command; on one thread they
    take each sum in one order. Torch's own convolutions are as repeatable
    but some 15 times slower."""
    torch.use_deterministic_algorithms(True)
    torch.set_num_threads(threads)


def headline(name, records, logits, temperature, rejection, net):
    f = side_by_side(records, logits, temperature)["network"]
    _, accepted, lost = none_table("", records, logits, rejected_by(rejection, records, logits, temperature))
    text = (f"{name}: top-1 {100 * f['top-1']:.2f}%, merged {100 * f['merged']:.2f}%, top-5 {100 * f['top-5']:.2f}%, "
            f"{100 * f['sure']:.2f}% at >= 0.99 with {f['sure errors']} errors ({f['sure merged errors']} merged), "
            f"ECE {100 * f['ECE']:.2f}%; out of set accepted {accepted:.2f}% with {lost:.2f}% of right answers lost; "
            f"{multiply_adds(net) / 1e6:.2f} M multiply-adds a character")
    return text


def library_headline(name, records):
    """The headline of the library's own answers given the text height."""
    lines = []
    for stage, a in answers_table("", records)[1].items():
        sure = f"{a['sure']:.2f}% at >= 0.99 with {a['sure errors']} errors, " if "sure" in a else ""
        lines.append(f"{name}, {stage}, the library given the text height: {sure}bars told apart {a['bars']:.2f}%, "
                     f"out of set accepted {a['accepted']:.2f}% ("
                     + ", ".join(f"{k} {v:.2f}%" for k, v in a["kinds"].items())
                     + f"), right answers rejected {a['rejected']:.2f}%")
    return lines


def add_answers(report_path, answer_files):
    """Puts the library's own answers (second-inputs --answers with the data
    written) into the report: the first file's headline after the report's
    headline lines, every file's table at the end."""
    with open(report_path, encoding="utf-8") as f:
        text = f.read()
    marker = "\nThe library's answers"
    text = text.split(marker)[0].rstrip("\n") + "\n"
    head, rest = text.split("\n\n", 1)
    # A report given its answers before gets them anew, not twice.
    head = "\n".join(line for line in head.split("\n") if "the library given the text height" not in line)
    first = read_records(answer_files[0])
    tables = []
    for path in answer_files:
        records = read_records(path)
        tables.append(answers_table(f"  {path}, {len(records)} images:", records)[0])
    text = (head + "\n" + "\n".join(library_headline(f"Held-out faces of {answer_files[0]}", first)) + "\n\n" + rest +
            marker + " given the text height (second-inputs --answers with the data written), both stages:\n" +
            "\n".join(tables) + "\n")
    with open(report_path, "w", encoding="utf-8") as f:
        f.write(text)
    print(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--train", help="second-inputs file of the training role (not needed with --from-data)")
    parser.add_argument("--choice", help="second-inputs file of the choice role")
    parser.add_argument("--held-out", action="append", default=[], help="second-inputs file of held-out faces; "
                        "the first gives the headline")
    parser.add_argument("--widths", default="24,48,96,128", help="the convolutions' outputs, comma-separated")
    parser.add_argument("--hidden", type=int, default=128, help="the hidden layer's outputs")
    parser.add_argument("--epochs", type=int, default=12)
    parser.add_argument("--batch", type=int, default=128)
    parser.add_argument("--learning-rate", type=float, default=2e-3)
    parser.add_argument("--none-lost", type=float, default=0.005,
                        help="share of the choice faces' right answers the rejection rule may reject")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--threads", type=int, default=1,
                        help="torch's threads: 1 gives the same bytes on every run, more have not")
    parser.add_argument("--save", help="write the network's state (torch.save) here")
    parser.add_argument("--report", help="write the report here as well as to standard output")
    parser.add_argument("--load", help="measure and write a network saved by --save instead of training one")
    parser.add_argument("--from-data", help="calibrate, measure and write the network of a second recognizer's "
                        "data file instead of training one")
    parser.add_argument("--model", help="the model file the data goes with (for --out)")
    parser.add_argument("--out", help="write the second recognizer's data file here (needs --model)")
    parser.add_argument("--fixture", help="write a few choice images and their logits here, for the library's tests")
    parser.add_argument("--answers-report", help="instead of training: put the library's answers of the "
                        "--answers files into this report")
    parser.add_argument("--answers", action="append", default=[], help="second-inputs file written with --answers "
                        "and the data; the first gives the headline")
    args = parser.parse_args()
    if args.answers_report:
        if not args.answers:
            sys.exit("train_second_net: --answers-report needs --answers")
        add_answers(args.answers_report, args.answers)
        return

    if not ((args.train or args.from_data) and args.choice):
        sys.exit("train_second_net: --train (or --from-data) and --choice are needed (or --answers-report)")
    make_repeatable(args.threads)
    torch.manual_seed(args.seed)
    generator = np.random.default_rng(args.seed)

    choice = read_records(args.choice)
    # Refitting a network read from its data needs no training samples.
    train = read_records(args.train) if args.train else choice[:0]
    gray, size, labels = tensors(train)
    c_gray, c_size, c_labels = tensors(choice)

    if args.out and not args.model:
        sys.exit("train_second_net: --out needs --model, the model file the data goes with")
    widths = tuple(int(w) for w in args.widths.split(","))
    net = SecondNet(widths, args.hidden)
    parameters = sum(p.numel() for p in net.parameters())
    optimiser = torch.optim.AdamW(net.parameters(), lr=args.learning_rate, weight_decay=1e-4)
    steps = max(1, args.epochs * math.ceil(len(train) / args.batch))
    schedule = torch.optim.lr_scheduler.OneCycleLR(optimiser, max_lr=args.learning_rate, total_steps=steps)
    background = int((train["class"] == NONE).sum())
    log = [f"network: convolutions of {widths} outputs, hidden layer {args.hidden}, {OUTPUTS} outputs (the classes "
           f"and none); {parameters} parameters, {multiply_adds(net) / 1e6:.2f} M multiply-adds a character",
           f"trained on {args.train} ({len(train)} samples, {background} of them none of the classes), "
           f"{args.epochs} epochs of batches of {args.batch}, seed {args.seed}, {args.threads} threads"
           if args.train else f"seed {args.seed}, {args.threads} threads"]
    best_loss, best_state, best_epoch = math.inf, None, -1
    start = time.time()
    if args.load:
        saved = torch.load(args.load)
        best_state, best_epoch = saved["state"], saved.get("epoch", -1)
        log.append(f"loaded from {args.load}")
    if args.from_data:
        loaded, _ = network_of_data(args.from_data)
        net = SecondNet(widths, args.hidden)
        if [m.out_channels for m in loaded.features if isinstance(m, nn.Conv2d)] != list(widths):
            sys.exit(f"train_second_net: '{args.from_data}' has other widths than --widths")
        best_state = loaded.state_dict()
        log.append(f"network read from {args.from_data}")
    for epoch in range(0 if args.load or args.from_data else args.epochs):
        net.train()
        order = torch.from_numpy(generator.permutation(len(train)))
        for i in range(0, len(train), args.batch):
            batch = order[i:i + args.batch]
            loss = nn.functional.cross_entropy(net(gray[batch], size[batch]), labels[batch])
            optimiser.zero_grad()
            loss.backward()
            optimiser.step()
            schedule.step()
        logits = logits_of(net, c_gray, c_size)
        # At the epoch's own temperature: what the kept network is scaled by,
        # so that confidence the temperature takes back is not held against it.
        choice_loss = nn.functional.cross_entropy(logits / choose_temperature(logits, c_labels), c_labels).item()
        errors = int((logits.argmax(1) != c_labels).sum())
        line = f"epoch {epoch + 1}: choice faces' log loss {choice_loss:.4f} at its temperature, {errors} errors"
        print(f"{line} ({time.time() - start:.0f} s)", file=sys.stderr)
        log.append(line)
        if choice_loss < best_loss:
            best_loss, best_epoch = choice_loss, epoch + 1
            best_state = {k: v.clone() for k, v in net.state_dict().items()}
    net.load_state_dict(best_state)
    c_logits = logits_of(net, c_gray, c_size)
    temperature = choose_class_temperature(choice, c_logits)
    none_bias = choose_none_bias(choice, c_logits, temperature)
    # The none output's share lives in its bias: the file stays as it was.
    with torch.no_grad():
        net.out.bias[NONE] += none_bias * temperature
    c_logits = logits_of(net, c_gray, c_size)
    rejection = choose_rejection(choice, c_logits, temperature, args.none_lost)
    bars = choose_bars(choice, c_logits, temperature, rejection)
    kept = ("the network as read, not trained" if args.from_data else
            f"kept epoch {best_epoch} (least log loss on the choice faces at its temperature)")
    log.append(f"{kept}; "
               f"the classes' temperature {temperature:.4g} (the in-set choice samples); none's logit moved by "
               f"{none_bias:+.4g} of the temperature (all the choice samples); the rejection rule's weights "
               f"(the exact score, none's and the best class's log-odds, their products over 10, the bias): "
               + " ".join(f"{w:.6g}" for w in rejection)
               + f" (at most {100 * args.none_lost:.2g}% of the choice faces' right answers past 0); the bar rule's "
               "weights (the width's log and the network's log-odds of 一 against -, the height, the bias; the choice "
               "faces' bars) and none limit (the largest at which the text height lets no kind of none of the "
               f"classes through more than {100 * BAR_KIND_ACCEPTED:.2g}%): " + " ".join(f"{w:.6g}" for w in bars))
    report, top = [], []
    for n, path in enumerate(args.held_out):
        records = read_records(path)
        h_gray, h_size, _ = tensors(records)
        logits = logits_of(net, h_gray, h_size)
        if n == 0:
            top.append(headline(f"Headline, held-out faces of {path}", records, logits, temperature, rejection, net))
        report.append(table(f"Held-out faces of {path}, {len(in_set(records))} images of the classes:",
                            side_by_side(records, logits, temperature)))
        report.append("  network's top-1 confusions (true class -> answer): " + confusions(records, logits))
        report.append(none_table(f"  none of the classes, {int((records['kind'] > 0).sum())} images:", records,
                                 logits, rejected_by(rejection, records, logits, temperature))[0])
        report.append(bar_table("  with the text height, the bar rule on", records, logits, temperature, bars))
        for font in np.unique(records["font"]):
            pick = records["font"] == font
            rows = side_by_side(records[pick], logits[torch.from_numpy(pick)], temperature)
            report.append(table(f"  face {font}, {int((pick & (records['class'] < CLASSES)).sum())} images:", rows))
    top.append(headline(f"Choice faces of {args.choice}", choice, c_logits, temperature, rejection, net))
    report.append(table(f"Choice faces of {args.choice} (chose the epoch, temperature, none's share and the "
                        "rejection rule):",
                        side_by_side(choice, c_logits, temperature)))
    report.append(none_table(f"  none of the classes, {int((choice['kind'] > 0).sum())} images:", choice, c_logits,
                             rejected_by(rejection, choice, c_logits, temperature))[0])
    report.append(bar_table("  with the text height, the bar rule on", choice, c_logits, temperature, bars))
    report.append(rejection_comparison(choice, c_logits, temperature))
    print(f"{time.time() - start:.0f} s", file=sys.stderr)
    text = "\n".join(top + [""] + report + [""] + log) + "\n"
    print(text)
    if args.report:
        with open(args.report, "w", encoding="utf-8") as out:
            out.write(text)
    if args.save:
        torch.save({"state": net.state_dict(), "temperature": temperature, "epoch": best_epoch}, args.save)
    if args.out:
        write_data(net, temperature, rejection, bars, args.model, args.out)
    if args.fixture:
        write_fixture(net, fixture_records(choice, 6), args.fixture)


if __name__ == "__main__":
    main()
