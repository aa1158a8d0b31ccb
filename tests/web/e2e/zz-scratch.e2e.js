'use strict';
const { it, before, after } = require('node:test');
const { KEY } = require('./webdriver.js');
const { startWorld, stopWorld, pageSteps } = require('./world.js');
const { DEMO } = require('../../harness/devserver.js');
const world = {};
const steps = pageSteps(world);
before(async () => { await startWorld(world); await world.session.setWindow(1300, 900); });
after(() => stopWorld(world));
it('scratch', async () => {
  const s = world.session;
  await steps.open({ lang: 'pt', installTime: 8000 });
  await steps.signIn(DEMO.email, DEMO.password);
  await s.run('document.querySelector(\'[data-plugin="tarvo-verb"] [data-action="install"]\').focus()');
  await s.keys(KEY.ENTER || '\uE007');
  const log = [];
  for (let i = 0; i < 10; i++) { await new Promise(r => setTimeout(r, 100)); log.push(await s.run('const e = document.activeElement; return e.getAttribute("data-action") + " " + e.textContent')); }
  await s.keys('\uE007');
  for (let i = 0; i < 30; i++) { await new Promise(r => setTimeout(r, 50)); log.push(await s.run('const e = document.activeElement; return (e.isConnected) + " " + e.getAttribute("data-action") + " " + e.textContent')); }
  console.log(log.join('\n'));
});
