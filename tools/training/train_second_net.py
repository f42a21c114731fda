#!/usr/bin/python3
"""Trains a small convolutional network on the second recognizer's image and
measures it beside the exact pipeline and the second recognizer.

The samples come from `zuraru second-inputs` (one file per role, the very
samples train-second renders in it, and with --background the samples of
none of the classes), so the network learns on the image the library
computes: the ink's box scaled, keeping its aspect, to 32 x 32 gray, and
the ink's 4 size inputs. It has an output for each class and one for none
of them. The choice faces choose the epoch kept, the temperature of the
probabilities and the level of the none probability past which an answer
is rejected; the held-out files give the figures alone.

    zuraru second-inputs --model models/nondigit.lib --second models/nondigit.second \\
        --role training -n 400 --background 400 --font ... --out train.bin  # and choice, held-out
    /usr/bin/python3 tools/training/train_second_net.py --train train.bin \\
        --choice choice.bin --held-out held-out.bin --report net-report.txt

Training is seeded, its data order fixed, and it runs torch's
deterministic algorithms on one thread (--threads): the same files and
seed give the same bytes.
The data file it writes is what the library reads ("ZSD2", see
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
])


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


def choose_none_level(records, logits, temperature, lost):
    """The level past which a none probability rejects the answer: the
    lowest that rejects at most `lost` of the right answers."""
    p = np.sort(none_probabilities(logits, temperature)[right_answers(records, logits)])[::-1]
    return float(p[min(int(lost * len(p)), len(p) - 1)])


def none_table(title, records, logits, temperature, level):
    """Out-of-set samples accepted (none probability at most `level`), by
    kind, and right answers lost (past it), by face."""
    p = none_probabilities(logits, temperature)
    accepted = p <= level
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


def layer_bytes(weight, bias):
    return (weight.detach().numpy().astype("<f4").tobytes() + bias.detach().numpy().astype("<f4").tobytes())


def write_data(net, temperature, model_file, out):
    """The second recognizer's data file of a network ("ZSD2", see
    src/api/second_file.cpp), for the model in `model_file`."""
    with open(model_file, "rb") as f:
        fingerprint = hashlib.sha256(f.read()).digest()
    convolutions = [m for m in net.features if isinstance(m, nn.Conv2d)]
    body = b"ZSD2" + fingerprint + struct.pack("<4I", GRID, SIZE_INPUTS, net.out.out_features, len(convolutions))
    body += struct.pack(f"<{len(convolutions) + 1}I", *[m.out_channels for m in convolutions], net.hidden.out_features)
    body += struct.pack("<f", temperature)
    for m in convolutions + [net.hidden, net.out]:
        body += layer_bytes(m.weight, m.bias)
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


def headline(name, records, logits, temperature, level, net):
    f = side_by_side(records, logits, temperature)["network"]
    _, accepted, lost = none_table("", records, logits, temperature, level)
    return (f"{name}: top-1 {100 * f['top-1']:.2f}%, merged {100 * f['merged']:.2f}%, top-5 {100 * f['top-5']:.2f}%, "
            f"{100 * f['sure']:.2f}% at >= 0.99 with {f['sure errors']} errors ({f['sure merged errors']} merged), "
            f"ECE {100 * f['ECE']:.2f}%; out of set accepted {accepted:.2f}% with {lost:.2f}% of right answers lost "
            f"(none probability above {level:.4g}); {multiply_adds(net) / 1e6:.2f} M multiply-adds a character")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--train", required=True, help="second-inputs file of the training role")
    parser.add_argument("--choice", required=True, help="second-inputs file of the choice role")
    parser.add_argument("--held-out", action="append", default=[], help="second-inputs file of held-out faces; "
                        "the first gives the headline")
    parser.add_argument("--widths", default="24,48,96,128", help="the convolutions' outputs, comma-separated")
    parser.add_argument("--hidden", type=int, default=128, help="the hidden layer's outputs")
    parser.add_argument("--epochs", type=int, default=12)
    parser.add_argument("--batch", type=int, default=128)
    parser.add_argument("--learning-rate", type=float, default=2e-3)
    parser.add_argument("--none-lost", type=float, default=0.005,
                        help="share of the choice faces' right answers the none level may reject")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--threads", type=int, default=1,
                        help="torch's threads: 1 gives the same bytes on every run, more have not")
    parser.add_argument("--save", help="write the network's state (torch.save) here")
    parser.add_argument("--report", help="write the report here as well as to standard output")
    parser.add_argument("--load", help="measure and write a network saved by --save instead of training one")
    parser.add_argument("--model", help="the model file the data goes with (for --out)")
    parser.add_argument("--out", help="write the second recognizer's data file here (needs --model)")
    parser.add_argument("--fixture", help="write a few choice images and their logits here, for the library's tests")
    args = parser.parse_args()

    make_repeatable(args.threads)
    torch.manual_seed(args.seed)
    generator = np.random.default_rng(args.seed)

    train = read_records(args.train)
    choice = read_records(args.choice)
    gray, size, labels = tensors(train)
    c_gray, c_size, c_labels = tensors(choice)

    if args.out and not args.model:
        sys.exit("train_second_net: --out needs --model, the model file the data goes with")
    widths = tuple(int(w) for w in args.widths.split(","))
    net = SecondNet(widths, args.hidden)
    parameters = sum(p.numel() for p in net.parameters())
    optimiser = torch.optim.AdamW(net.parameters(), lr=args.learning_rate, weight_decay=1e-4)
    steps = args.epochs * math.ceil(len(train) / args.batch)
    schedule = torch.optim.lr_scheduler.OneCycleLR(optimiser, max_lr=args.learning_rate, total_steps=steps)
    background = int((train["class"] == NONE).sum())
    log = [f"network: convolutions of {widths} outputs, hidden layer {args.hidden}, {OUTPUTS} outputs (the classes "
           f"and none); {parameters} parameters, {multiply_adds(net) / 1e6:.2f} M multiply-adds a character",
           f"trained on {args.train} ({len(train)} samples, {background} of them none of the classes), "
           f"{args.epochs} epochs of batches of {args.batch}, seed {args.seed}, {args.threads} threads"]
    best_loss, best_state, best_epoch = math.inf, None, -1
    start = time.time()
    if args.load:
        saved = torch.load(args.load)
        best_state, best_epoch = saved["state"], saved.get("epoch", -1)
        log.append(f"loaded from {args.load}")
    for epoch in range(0 if args.load else args.epochs):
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
    temperature = choose_temperature(c_logits, c_labels)
    level = choose_none_level(choice, c_logits, temperature, args.none_lost)
    log.append(f"kept epoch {best_epoch} (least log loss on the choice faces at its temperature); "
               f"temperature {temperature:.4g}; "
               f"none level {level:.4g} (at most {100 * args.none_lost:.2g}% of the choice faces' right answers past it)")

    report, top = [], []
    for n, path in enumerate(args.held_out):
        records = read_records(path)
        h_gray, h_size, _ = tensors(records)
        logits = logits_of(net, h_gray, h_size)
        if n == 0:
            top.append(headline(f"Headline, held-out faces of {path}", records, logits, temperature, level, net))
        report.append(table(f"Held-out faces of {path}, {len(in_set(records))} images of the classes:",
                            side_by_side(records, logits, temperature)))
        report.append("  network's top-1 confusions (true class -> answer): " + confusions(records, logits))
        report.append(none_table(f"  none of the classes, {int((records['kind'] > 0).sum())} images:", records,
                                 logits, temperature, level)[0])
        for font in np.unique(records["font"]):
            pick = records["font"] == font
            rows = side_by_side(records[pick], logits[torch.from_numpy(pick)], temperature)
            report.append(table(f"  face {font}, {int((pick & (records['class'] < CLASSES)).sum())} images:", rows))
    top.append(headline(f"Choice faces of {args.choice}", choice, c_logits, temperature, level, net))
    report.append(table(f"Choice faces of {args.choice} (chose the epoch, temperature and none level):",
                        side_by_side(choice, c_logits, temperature)))
    report.append(none_table(f"  none of the classes, {int((choice['kind'] > 0).sum())} images:", choice, c_logits,
                             temperature, level)[0])
    print(f"{time.time() - start:.0f} s", file=sys.stderr)
    text = "\n".join(top + [""] + report + [""] + log) + "\n"
    print(text)
    if args.report:
        with open(args.report, "w", encoding="utf-8") as out:
            out.write(text)
    if args.save:
        torch.save({"state": net.state_dict(), "temperature": temperature, "epoch": best_epoch}, args.save)
    if args.out:
        write_data(net, temperature, args.model, args.out)
    if args.fixture:
        write_fixture(net, fixture_records(choice, 6), args.fixture)


if __name__ == "__main__":
    main()
