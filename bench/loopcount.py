#!/usr/bin/python3
"""Counts the instructions of a sampling kernel's inner loop on its common
path, from the compiled object, for docs/performance.md:

  bench/loopcount.py OBJDUMP OBJECT FUNCTION [ANCHOR]

The common path is the shortest cycle of the function's code through an
instruction whose mnemonic holds ANCHOR (by default "max", the box fold's
clamp), running no square root or division: no lane in the sphere fold's
band, and so no block done either, which would add work. For the plain loop
give "sqrt" as the anchor: it takes a square root every iteration, and only
divisions are left out. Prints the count, how many name a vector register
and how many of those touch memory, then the path itself.
"""
import collections
import re
import subprocess
import sys


def instructions(objdump, obj, function):
    """The (address, mnemonic, operands) of each instruction of the function,
    named as it is demangled without its namespaces: so
    'lanekernel<neon, false>' is the NEON kernel without the field."""
    listing = subprocess.run([objdump, '-d', '-C', '--no-show-raw-insn', obj],
                             capture_output=True, text=True, check=True).stdout
    found, inside = [], False
    for line in listing.splitlines():
        head = re.match(r'[0-9a-f]+ <(.*)>:', line)
        if head:
            name = head.group(1).replace('(anonymous namespace)::', '')
            inside = function in name
            continue
        row = re.match(r'\s+([0-9a-f]+):\s+(\S+)\s*(.*)', line)
        if row and inside:
            found.append((int(row.group(1), 16), row.group(2), row.group(3)))
    return found


def isbranch(op):
    return op in ('b', 'cbz', 'cbnz', 'tbz', 'tbnz', 'jmp') or op.startswith(('b.', 'j'))


def successors(code, index, i):
    _, op, operands = code[i]
    if op in ('ret', 'retq'):
        return []
    after = []
    if isbranch(op):
        target = re.search(r'\b([0-9a-f]+) <', operands)
        if target and int(target.group(1), 16) in index:
            after.append(index[int(target.group(1), 16)])
        if op in ('b', 'jmp'):
            return after
    return after + [i + 1] if i + 1 < len(code) else after


def shortestcycle(code, anchor, banned):
    """The shortest cycle through an anchor instruction, none of it banned."""
    index = {address: i for i, (address, _, _) in enumerate(code)}
    best = None
    for start, (_, op, _) in enumerate(code):
        if anchor not in op:
            continue
        came, frontier, last = {start: None}, [start], None
        while frontier and last is None:
            further = []
            for i in frontier:
                for j in successors(code, index, i):
                    if j == start:
                        last = i
                        break
                    if j not in came and not any(b in code[j][1] for b in banned):
                        came[j] = i
                        further.append(j)
                if last is not None:
                    break
            frontier = further
        if last is None:
            continue
        cycle = []
        while last is not None:
            cycle.append(last)
            last = came[last]
        if best is None or len(cycle) < len(best):
            best = cycle[::-1]
    return best


def main():
    objdump, obj, function = sys.argv[1:4]
    anchor = sys.argv[4] if len(sys.argv) > 4 else 'max'
    banned = ('div',) if anchor == 'sqrt' else ('sqrt', 'div')
    code = instructions(objdump, obj, function)
    cycle = shortestcycle(code, anchor, banned)
    if cycle is None:
        sys.exit(f'loopcount.py: no loop through "{anchor}" in {function}')
    kinds = collections.Counter()
    for i in cycle:
        _, op, operands = code[i]
        vector = re.search(r'\bv\d+\.|%[xyz]mm\d+|\b[qds]\d+\b', operands)
        memory = re.search(r'\[|\(%', operands) and not isbranch(op) and op != 'lea'
        kinds['vector' if vector else 'other'] += 1
        kinds['vector with memory'] += bool(vector and memory)
    print(f"{len(cycle)} instructions, {kinds['vector']} vector "
          f"({kinds['vector with memory']} with memory), {kinds['other']} other")
    for i in cycle:
        print('%x\t%s\t%s' % code[i])


main()
