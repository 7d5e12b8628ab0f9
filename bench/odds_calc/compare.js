// Runs poker-odds-calc on the engine benchmark's scenarios and prints deals per second beside
// ours (read from the engine benchmark's JSON output), with the ratios.
//
// poker-odds-calc needs every player's hand, so each deal draws the opponents' hands and the
// rest of the board here (with a short board the library enumerates every run-out) and asks the
// library to settle that one deal. Its "ties" count a split, not a share; with one deal per call
// the number of tied players is known, and the hero's share is 1/w as we count it.
// It runs on one thread, for at most TIME_BUDGET_MS per scenario and size, and the rate is
// measured on the deals it completed.
'use strict';
const fs = require('fs');
const { TexasHoldem, Omaha } = require('poker-odds-calc');

const TIME_BUDGET_MS = Number(process.env.ODDS_CALC_BUDGET_MS || 5000);
const SCENARIOS = [
  { id: 0, name: '(a) As Kd vs 1, preflop', hero: ['As', 'Kd'], board: [], players: 2, omaha: false },
  { id: 1, name: '(b) As Kd vs 5, preflop', hero: ['As', 'Kd'], board: [], players: 6, omaha: false },
  { id: 2, name: '(c) As Kd vs 8, preflop', hero: ['As', 'Kd'], board: [], players: 9, omaha: false },
  { id: 3, name: '(d) As Kd vs 5, Qs Jh 2c', hero: ['As', 'Kd'], board: ['Qs', 'Jh', '2c'], players: 6, omaha: false },
  { id: 4, name: '(e) Omaha AsKsQhJh vs 8', hero: ['As', 'Ks', 'Qh', 'Jh'], board: [], players: 9, omaha: true },
  { id: 5, name: '(f) Omaha AsKsQhJh vs 1', hero: ['As', 'Ks', 'Qh', 'Jh'], board: [], players: 2, omaha: true },
];

function deck() {
  const cards = [];
  for (const r of '23456789TJQKA') for (const s of 'cdhs') cards.push(r + s);
  return cards;
}

function runOddsCalc(sc, deals) {
  const hole = sc.omaha ? 4 : 2;
  const dead = new Set([...sc.hero, ...sc.board]);
  const live = deck().filter((c) => !dead.has(c));
  let share = 0;
  let done = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0;
  while (done < deals) {
    // Partial Fisher-Yates for the opponents' hands and the run-out.
    const needed = (sc.players - 1) * hole + 5 - sc.board.length;
    for (let i = 0; i < needed; i++) {
      const j = i + Math.floor(Math.random() * (live.length - i));
      [live[i], live[j]] = [live[j], live[i]];
    }
    const table = sc.omaha ? new Omaha() : new TexasHoldem();
    table.addPlayer(sc.hero);
    for (let p = 0; p < sc.players - 1; p++) table.addPlayer(live.slice(p * hole, (p + 1) * hole));
    table.setBoard([...sc.board, ...live.slice((sc.players - 1) * hole, needed)]);
    table.limit(1);
    const players = table.calculate().getPlayers();
    if (players[0].getWins() > 0) {
      share += 1;
    } else if (players[0].getTies() > 0) {
      share += 1 / players.filter((p) => p.getTies() > 0).length;
    }
    done++;
    if ((done & 255) === 0) {
      elapsed = Number(process.hrtime.bigint() - start) / 1e6;
      if (elapsed > TIME_BUDGET_MS) break;
    }
  }
  elapsed = Number(process.hrtime.bigint() - start) / 1e6;
  return { done, rate: done / (elapsed / 1000), equity: (100 * share) / done };
}

function ours(path) {
  const rates = {};
  if (!path || !fs.existsSync(path)) return rates;
  const data = JSON.parse(fs.readFileSync(path, 'utf8'));
  for (const b of data.benchmarks || []) {
    const m = /^BM_run_simulation\/(\d+)\/(\d+)\/(\d+)/.exec(b.name);
    if (m && b.deals_per_s) rates[`${m[1]}/${m[2]}/${m[3]}`] = b.deals_per_s;
  }
  return rates;
}

const rates = ours(process.argv[2]);
const fmt = (x) => (x === undefined ? '      -' : (x / 1e6).toFixed(3).padStart(7));
const ratio = (a, b) => (a === undefined || b === undefined ? '     -' : (a / b).toFixed(1).padStart(6));
console.log('\nDeals per second, millions (ours: 1 and 2 threads; reference: the straightforward evaluator;');
console.log(`poker-odds-calc: node, one thread, at most ${TIME_BUDGET_MS / 1000} s per row)\n`);
console.log('scenario                     deals    ours1t  ours2t     ref  oddscalc  1t/ref 2t/1t 1t/odds  odds-equity');
for (const sc of SCENARIOS) {
  for (const deals of [15000, 1000000]) {
    const one = rates[`${sc.id}/${deals}/1`];
    const two = rates[`${sc.id}/${deals}/2`];
    const ref = rates[`${sc.id}/${deals}/0`];
    const odds = runOddsCalc(sc, deals);
    console.log(
      `${sc.name.padEnd(27)} ${String(deals).padStart(8)}  ${fmt(one)} ${fmt(two)} ${fmt(ref)}   ${fmt(odds.rate)} ` +
        `${ratio(one, ref)} ${ratio(two, one)} ${ratio(one, odds.rate).padStart(7)}  ${odds.equity.toFixed(2)} (${odds.done} deals)`,
    );
  }
}
