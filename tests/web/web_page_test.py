#!/usr/bin/env python3
"""The server's web page in a real browser: headless Chromium driven through Selenium against
real `QelmServer --headless` processes on free loopback ports, each in a temporary folder.

    web_page_test.py --server build/bin/QelmServer [--shots DIR] [unittest arguments]

--shots names the folder for the two screenshots (390 and 1280 pixels wide); by default they
go to a temporary folder. Exits with 77 (skipped) when Chromium, its driver or Selenium is
missing.
"""

import argparse
import http.client
import json
import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from datetime import datetime, timedelta

try:
    from selenium import webdriver
    from selenium.common.exceptions import TimeoutException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError:
    webdriver = None

CHROMIUM = shutil.which('chromium')
CHROMEDRIVER = shutil.which('chromedriver')
SERVER = None
SHOTS = None
TITLE = 'Qelm メッセージ'
ALL_GROUPS = '全グループ'
GROUPS = 'グループＡ\tグループＢ'
METHODS = '/datasnap/rest/TServerMethods1/'
WAIT = 10  # seconds a condition may take before a test fails
# The requests every sender builds alike, shared with the programs' own tests.
REQUEST_CASES = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'common',
                             'message_requests.json')


def free_port():
    """A free port below the range the system hands out for bind(0) and outgoing connections,
    so that the browser driver's own ports never take the server's."""
    try:
        with open('/proc/sys/net/ipv4/ip_local_port_range') as f:
            first_ephemeral = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        first_ephemeral = 32768
    last = first_ephemeral - 1
    for _ in range(200):
        port = random.randint(max(1024, last - 12000), last)
        with socket.socket(socket.AF_INET6) as s:
            try:
                s.bind(('::', port))
            except OSError:
                continue
            return port
    raise RuntimeError('no free port')


def clock_text(moment):
    return moment.strftime('%Y/%m/%d %H:%M:%S')


def until(condition, timeout=WAIT, what='condition'):
    """Polls `condition` until it gives a true value, which it returns; fails at the deadline."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f'timed out waiting for {what}')
        time.sleep(0.02)


def day_value(text):
    """Date-time text to the wire's day count, with the server's arithmetic."""
    moment = datetime.strptime(text, '%Y/%m/%d %H:%M:%S')
    days = (moment - datetime(1899, 12, 30)).days
    return days + (moment.hour * 3600000.0 + moment.minute * 60000.0
                   + moment.second * 1000.0 + 0) / 86400000.0


def strict_split(line):
    """A record line to its fields, as the programs split it (quotes, doubled quotes)."""
    fields, i, n = [], 0, len(line)
    while i < n:
        if line[i] == '"':
            i += 1
            field = ''
            while i < n:
                if line[i] == '"':
                    if i + 1 < n and line[i + 1] == '"':
                        field += '"'
                        i += 2
                        continue
                    i += 1
                    break
                field += line[i]
                i += 1
        else:
            end = line.find('\t', i)
            end = n if end < 0 else end
            field, i = line[i:end], end
        fields.append(field)
        if i < n and line[i] == '\t':
            if i == n - 1:
                fields.append('')
            i += 1
    return fields


class Server:
    """A real QelmServer --headless in its own temporary folder on a free loopback port."""

    def __init__(self, settings='', groups=GROUPS):
        self.folder = tempfile.mkdtemp(prefix='qelm-web-')
        self.port = free_port()
        self.ini = os.path.join(self.folder, 'QelmServer.ini')
        with open(self.ini, 'w', encoding='utf-8') as f:
            f.write(f'[qelmServer]\nport={self.port}\ngroupName={groups}\n{settings}')
        self.process = None

    @property
    def url(self):
        return f'http://127.0.0.1:{self.port}/'

    def path(self, name):
        return os.path.join(self.folder, name)

    def start(self):
        """Returns once the server answers and its start-up backup, which runs beside the
        service, has ended: its files are settled then."""
        self.process = subprocess.Popen([SERVER, '--headless', '--ini', self.ini],
                                        cwd=self.folder, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        said = []
        threading.Thread(target=lambda out: [said.append(line) for line in out],
                         args=(self.process.stdout,), daemon=True).start()
        until(lambda: self.answers(), what='the server to answer')
        until(lambda: any(line.startswith('QelmServer: start-up backup') for line in said),
              what='the start-up backup to end')

    def answers(self):
        try:
            return self.request('GET', METHODS + 'getDateTime')[0] == 200
        except OSError:
            return False

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)

    def remove(self):
        self.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def request(self, verb, path, body=None, headers=None):
        connection = http.client.HTTPConnection('127.0.0.1', self.port, timeout=10)
        try:
            connection.request(verb, path, body=body, headers=headers or {})
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def call(self, method, *params):
        status, _, body = self.request(
            'POST', METHODS + method, json.dumps({'_parameters': list(params)}).encode(),
            {'Content-Type': 'application/json'})
        answer = json.loads(body)
        if status != 200:
            raise RuntimeError(f'{method}: {status} {answer}')
        return answer['result'][0]

    def post(self, text, group='', keyword='', level=3, randam=1, sender='山田', when=None):
        """Posts over plain HTTP as another PC's send window does (the README's curl request)."""
        fields = [('dateTime', clock_text(when or datetime.now())), ('dataType', '1'),
                  ('messageText', text), ('groupName', group), ('keyword', keyword),
                  ('level', str(level)), ('randam', str(randam)), ('pcName', 'PC01'),
                  ('macAddr', '00-1A-2B-3C-4D-5E'), ('ipAddr', '10.0.0.5'),
                  ('senderName', sender)]
        request = '\r\n'.join(f'{n}={v}' for n, v in fields if v)
        if self.call('registMessage', request) is not True:
            raise RuntimeError('registMessage did not store the record')

    def data_lines(self):
        with open(self.path('qelm_data.txt'), 'rb') as f:
            data = f.read()
        return [line for line in data.split(b'\r\n') if line]


def start_browser():
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ('--headless=new', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage',
                     '--window-size=1280,900', '--lang=ja', '--no-first-run',
                     '--disable-extensions', '--disable-background-networking',
                     '--disable-component-update', '--disable-sync', '--disable-default-apps',
                     '--hide-scrollbars'):
        options.add_argument(argument)
    # Every request the page makes, to check that it talks to its own server only.
    options.set_capability('goog:loggingPrefs', {'performance': 'ALL'})
    return webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)


class PageTest(unittest.TestCase):
    """One browser for all cases; each case opens the page afresh on its own server."""

    browser = None

    @classmethod
    def setUpClass(cls):
        if PageTest.browser is None:
            PageTest.browser = start_browser()
        cls.browser = PageTest.browser
        cls.servers = []

    @classmethod
    def tearDownClass(cls):
        for server in cls.servers:
            server.remove()

    @classmethod
    def server(cls, settings='', groups=GROUPS):
        server = Server(settings, groups)
        cls.servers.append(server)
        server.start()
        return server

    def open(self, server, width=1280, height=900):
        self.browser.set_window_size(width, height)
        self.browser.get(server.url)
        self.wait_loaded()

    def wait_loaded(self):
        self.wait(lambda d: d.execute_script(
            "return document.querySelectorAll('#view-group option').length > 1 && "
            "(!document.getElementById('empty').hidden || "
            "document.querySelectorAll('#messages .message').length > 0)"), 'the page to load')

    def wait(self, condition, what='condition', timeout=WAIT):
        try:
            return WebDriverWait(self.browser, timeout, poll_frequency=0.02).until(condition)
        except TimeoutException:
            raise AssertionError(f'timed out waiting for {what}') from None

    def js(self, script, *args):
        return self.browser.execute_script(script, *args)

    def cards(self, visible_only=True):
        """The messages listed, top to bottom: (time, group, text) of each."""
        return self.js("""
            return [...document.querySelectorAll('#messages .message')]
              .filter((c) => !arguments[0] || !c.hidden)
              .map((c) => [c.dataset.time, c.dataset.group, c.querySelector('.text').innerText]);
            """, visible_only)

    def answer(self, yes):
        """Answers the page's question box."""
        self.wait(lambda d: d.execute_script("return document.getElementById('ask').open"),
                  'the question')
        question = self.js("return document.getElementById('ask-text').textContent")
        self.browser.find_element(By.CSS_SELECTOR,
                                  f"#ask button[value={'yes' if yes else 'no'}]").click()
        return question

    def fill_form(self, message, group=ALL_GROUPS, keyword='', level=0, sender='山田'):
        self.js("""
            const [message, group, keyword, level, sender] = arguments;
            document.getElementById('compose').open = true;
            document.getElementById('message').value = message;
            document.getElementById('message').dispatchEvent(new Event('input'));
            const select = document.getElementById('group');
            select.value = group;
            select.dispatchEvent(new Event('change'));
            const key = document.getElementById('keyword');
            if (!key.disabled) key.value = keyword;
            document.querySelector(`input[name=level][value="${level}"]`).click();
            document.getElementById('sender').value = sender;
            """, message, group, keyword, level, sender)

    def submit(self):
        self.browser.find_element(By.CSS_SELECTOR, '#send-form button.send').click()

    def send_status(self):
        return self.js("return document.getElementById('send-status').textContent")


class ServedFiles(PageTest):
    """The page and its files over plain HTTP."""

    def test_page_and_files_come_with_their_types_and_entity_tags(self):
        server = self.server()
        cases = [('/', 'text/html; charset=utf-8'),
                 ('/web/app.js', 'text/javascript; charset=utf-8'),
                 ('/web/records.js', 'text/javascript; charset=utf-8'),
                 ('/web/style.css', 'text/css; charset=utf-8')]
        cases += [(f'/web/icons/{i}.png', 'image/png') for i in range(16)]
        icons = set()
        for path, content_type in cases:
            status, headers, body = server.request('GET', path)
            self.assertEqual(status, 200, path)
            self.assertEqual(headers['Content-Type'], content_type, path)
            self.assertEqual(headers['Cache-Control'], 'no-cache', path)
            self.assertIn("default-src 'none'", headers['Content-Security-Policy'])
            tag = headers['ETag']
            # Asked again with its tag, the file is not sent again.
            status, again, rest = server.request('GET', path, headers={'If-None-Match': tag})
            self.assertEqual((status, again['ETag'], rest), (304, tag, b''), path)
            if path.endswith('.png'):
                self.assertTrue(body.startswith(b'\x89PNG\r\n\x1a\n'), path)
                width, height = int.from_bytes(body[16:20], 'big'), int.from_bytes(body[20:24], 'big')
                self.assertEqual((width, height), (64, 64), path)
                icons.add(body)
        self.assertEqual(len(icons), 16, 'every icon is a picture of its own')

    def test_unknown_files_are_404_and_the_remote_methods_answer_as_before(self):
        server = self.server()
        for path in ('/web/missing.js', '/web/index.html', '/web/', '/index.html', '/favicon.ico'):
            self.assertEqual(server.request('GET', path)[0], 404, path)
        self.assertEqual(server.request('POST', '/')[0], 404)
        status, headers, body = server.request('GET', METHODS + 'getGroupName')
        self.assertEqual((status, headers['Content-Type']), (200, 'application/json'))
        self.assertEqual(json.loads(body), {'result': [GROUPS]})
        self.assertEqual(server.request('GET', METHODS + 'nothing')[0], 404)

    def test_the_address_is_the_callers_own(self):
        server = self.server()
        status, headers, body = server.request('GET', '/web/address')
        self.assertEqual((status, body, headers['Cache-Control']), (200, b'127.0.0.1', 'no-store'))

    def test_with_web_page_0_the_page_and_its_files_are_404(self):
        server = self.server('webPage=0\n')
        for path in ('/', '/web/app.js', '/web/style.css', '/web/icons/0.png', '/web/address'):
            self.assertEqual(server.request('GET', path)[0], 404, path)
        self.assertEqual(server.call('getGroupName'), GROUPS)


class Reading(PageTest):

    def test_lists_the_messages_newest_first_and_filters_by_the_chosen_group(self):
        server = self.server()
        now = datetime.now().replace(microsecond=0)
        seeded = [  # (hours ago, group, text)
            (5, '', '宛先なし'),
            (4, 'グループＢ', 'Ｂだけ'),
            (3, ALL_GROUPS, '全員へ\n二行目'),
            (2, 'グループＡ', 'Ａだけ'),
            (1, 'グループＢ', 'Ｂの新しい方'),
        ]
        for i, (hours, group, text) in enumerate(seeded):
            server.post(text.replace('\n', '\f'), group=group, randam=i,
                        when=now - timedelta(hours=hours))
        server.post('未来の話', when=now + timedelta(hours=2))  # not shown until it is due

        self.open(server)
        newest_first = [(clock_text(now - timedelta(hours=h)), g, t) for h, g, t in reversed(seeded)]
        self.assertEqual([tuple(c) for c in self.cards()], newest_first)
        self.assertEqual(self.browser.title, TITLE)
        first = self.browser.find_element(By.CSS_SELECTOR, '#messages .message')
        self.assertIn('送信者：山田', first.text)
        self.assertEqual(first.find_element(By.CSS_SELECTOR, 'img.icon').get_attribute('src'),
                         server.url + 'web/icons/3.png')

        # Group Ａ sees its own, all groups' and no group's messages, as its poll would.
        expected = {
            'グループＡ': ['Ａだけ', '全員へ\n二行目', '宛先なし'],
            'グループＢ': ['Ｂの新しい方', '全員へ\n二行目', 'Ｂだけ', '宛先なし'],
            ALL_GROUPS: [t for _, _, t in newest_first],
        }
        for group, texts in expected.items():
            Select(self.browser.find_element(By.ID, 'view-group')).select_by_value(group)
            self.assertEqual([c[2] for c in self.cards()], texts, group)
        # The choice is remembered by the browser.
        Select(self.browser.find_element(By.ID, 'view-group')).select_by_value('グループＢ')
        self.open(server)
        self.assertEqual(self.js("return document.getElementById('view-group').value"), 'グループＢ')
        self.assertEqual(len(self.cards()), 4)

    def test_a_message_posted_elsewhere_appears_at_the_top_without_a_reload(self):
        server = self.server()
        server.post('古いお知らせ', when=datetime.now() - timedelta(minutes=5))
        self.open(server)
        self.js("window.sameDocument = true")  # gone if the page were loaded again
        server.post('新しいお知らせ', randam=2)
        self.wait(lambda d: len(self.cards()) == 2, 'the new message')
        top = self.browser.find_element(By.CSS_SELECTOR, '#messages .message')
        self.assertIn('新しいお知らせ', top.text)
        self.assertIn('new', top.get_attribute('class'))
        self.assertEqual(self.browser.title, f'(1) {TITLE}')
        self.assertTrue(self.js("return window.sameDocument === true"), 'no reload')
        # A click on the page: the user has seen it.
        self.browser.find_element(By.ID, 'history-title').click()
        self.wait(lambda d: d.title == TITLE, 'the title without the count')
        self.assertNotIn('new', top.get_attribute('class'))

    def test_an_unreachable_server_is_shown_and_the_page_catches_up_when_it_is_back(self):
        server = self.server()
        self.open(server)
        self.assertFalse(self.browser.find_element(By.ID, 'offline').is_displayed())
        server.stop()
        self.wait(lambda d: d.find_element(By.ID, 'offline').is_displayed(), 'the bar')
        # Meanwhile a message reaches the data file (as a backup or another tool would leave it).
        line = f'■\t"{clock_text(datetime.now())}"\t1\t停止中の投稿\t\t\t0\t7\tPC02\t\t\t佐藤\r\n'
        with open(server.path('qelm_data.txt'), 'ab') as f:
            f.write(line.encode('cp932'))
        server.start()
        self.wait(lambda d: not d.find_element(By.ID, 'offline').is_displayed(),
                  'the bar to go', timeout=40)
        self.wait(lambda d: [c[2] for c in self.cards()] == ['停止中の投稿'], 'the catch-up')
        self.assertEqual(self.browser.title, f'(1) {TITLE}')


class Posting(PageTest):

    def test_the_form_stores_the_record_a_send_window_would(self):
        server = self.server()
        self.open(server)
        cases = [  # message, group, keyword typed, level, stored text, group, keyword
            ('一行目\n二行目\n\n', 'グループＡ', 'kw', 5, '一行目\f二行目', 'グループＡ', 'kw'),
            ('全員へ  ', ALL_GROUPS, '無視', 12, '全員へ', ALL_GROUPS, ''),
            ('"引用" と\tタブ', 'グループＢ', '', 0, '"引用" と\tタブ', 'グループＢ', ''),
        ]
        for message, group, keyword, level, text, stored_group, stored_keyword in cases:
            before = len(server.data_lines())
            self.fill_form(message, group, keyword, level, sender='鈴木 一郎')
            started = datetime.now().replace(microsecond=0)
            self.submit()
            self.assertEqual(self.answer(yes=True), '送信して良いですか？')
            until(lambda: len(server.data_lines()) == before + 1, what='the stored record')
            stored = server.data_lines()[-1]
            fields = strict_split(stored.decode('cp932'))
            self.assertEqual(len(fields), 12, stored)
            when = datetime.strptime(fields[1], '%Y/%m/%d %H:%M:%S')
            self.assertTrue(started - timedelta(seconds=2) <= when <= datetime.now(), fields[1])
            self.assertTrue(0 <= int(fields[7]) <= 9999)
            expected = ['■', fields[1], '1', text, stored_group, stored_keyword, str(level),
                        fields[7], 'web', '', '127.0.0.1', '鈴木 一郎']
            self.assertEqual(fields, expected)
            # The bytes, as the record codec writes them: quoted where a blank, a control
            # character or a quote asks for it, CP932.
            def quoted(f):
                needs = any(c == '"' or '\x01' <= c <= ' ' for c in f)
                return '"' + f.replace('"', '""') + '"' if needs else f
            self.assertEqual(stored, '\t'.join(quoted(f) for f in expected).encode('cp932'))
            self.wait(lambda d: self.send_status() == '送信しました。', 'the confirmation')
            self.assertEqual(self.js("return document.getElementById('message').value"), '')
        # The sender is remembered by the browser.
        self.open(server)
        self.assertEqual(self.js("return document.getElementById('sender').value"), '鈴木 一郎')

    def test_refusals_say_what_is_wrong_and_store_nothing(self):
        server = self.server()
        self.open(server)
        long_text = 'あ' * 4001
        cases = [  # message, sender, what the page says
            ('', '山田', 'メッセージを入力してください。'),
            ('', '', 'メッセージを入力してください。'),
            ('本文', '', '送信者を入力してください。'),
            (long_text, '山田', 'メッセージは4000文字までです（今 4001 文字）。'),
        ]
        for message, sender, said in cases:
            self.fill_form(message, sender=sender)
            self.submit()
            self.assertEqual(self.send_status(), said)
            self.assertFalse(self.js("return document.getElementById('ask').open"))
        # Line breaks count as the server counts them, one character each.
        self.fill_form('あ' * 2000 + '\r\n' + 'い' * 1999 + '\n\n')
        self.assertEqual(self.js("return document.getElementById('message-count').textContent"),
                         '4000 / 4000')
        # いいえ stores nothing.
        self.fill_form('やめておく')
        self.submit()
        self.answer(yes=False)
        self.assertEqual(server.data_lines(), [])
        # The server fails the post: the data file cannot be appended to.
        data = server.path('qelm_data.txt')
        os.rename(data, data + '.away')
        os.mkdir(data)
        try:
            status, _, body = server.request(
                'POST', METHODS + 'registMessage',
                json.dumps({'_parameters': ['dateTime=2025/12/08 12:00:00']}).encode(),
                {'Content-Type': 'application/json'})
            self.assertEqual(status, 500)
            reason = json.loads(body)['error']
            self.fill_form('届かない')
            self.submit()
            self.answer(yes=True)
            self.wait(lambda d: self.send_status().startswith('送信できませんでした'), 'the failure')
            self.assertEqual(self.send_status(), f'送信できませんでした: {reason}')
            self.assertTrue(self.js("return document.getElementById('send-status')"
                                    ".classList.contains('problem')"))
        finally:
            os.rmdir(data)
            os.rename(data + '.away', data)
        self.assertEqual(server.data_lines(), [])

    def test_only_messages_posted_from_this_browser_can_be_deleted(self):
        server = self.server()
        server.post('よそのメッセージ', randam=4711, when=datetime.now() - timedelta(minutes=1))
        self.open(server)
        self.fill_form('自分のメッセージ')
        self.submit()
        self.answer(yes=True)
        self.wait(lambda d: len(self.cards()) == 2, 'the own message')
        own, other = self.browser.find_elements(By.CSS_SELECTOR, '#messages .message')
        self.assertEqual(other.find_elements(By.CSS_SELECTOR, 'button.delete'), [])
        self.assertNotIn('new', own.get_attribute('class'), 'an own message is no news')
        delete = own.find_element(By.CSS_SELECTOR, 'button.delete')
        # いいえ keeps it.
        delete.click()
        self.assertEqual(self.answer(yes=False), '削除しますか？')
        self.assertEqual(len(server.data_lines()), 2)
        # はい deletes it on the server and from the page; the other message stays.
        delete.click()
        self.answer(yes=True)
        self.wait(lambda d: [c[2] for c in self.cards()] == ['よそのメッセージ'], 'the deletion')
        self.assertEqual([strict_split(l.decode('cp932'))[3] for l in server.data_lines()],
                         ['よそのメッセージ'])
        # Another browser (no memory of the post) has no delete control at all.
        self.js("localStorage.clear()")
        self.open(server)
        self.assertEqual(self.browser.find_elements(By.CSS_SELECTOR, 'button.delete'), [])


class Restricted(PageTest):
    """A server with a send token or an access check on posting."""

    def token_question(self):
        self.wait(lambda d: d.execute_script("return document.getElementById('token').open"),
                  'the token question')
        return self.js("return document.getElementById('token-text').textContent")

    def give_token(self, token):
        self.js("document.getElementById('token-input').value = arguments[0]", token)
        button = 'ok' if token is not None else 'cancel'
        self.browser.find_element(By.CSS_SELECTOR, f'#token button[value={button}]').click()

    def post_from_form(self, message):
        self.fill_form(message)
        self.submit()
        self.answer(yes=True)

    def test_the_send_token_is_asked_once_kept_and_asked_again_when_wrong(self):
        server = self.server('sendToken=合言葉 42\n')
        self.open(server)
        self.js("localStorage.clear()")
        self.open(server)
        self.post_from_form('一通目')
        self.assertIn('送信トークンが必要です', self.token_question())
        self.give_token('違う')
        self.assertIn('送信トークンが違います', self.token_question())
        self.give_token('合言葉 42')
        self.wait(lambda d: self.send_status() == '送信しました。', 'the post')
        self.assertEqual(len(server.data_lines()), 1)
        # Kept: the next post and a deletion ask nothing.
        self.post_from_form('二通目')
        self.wait(lambda d: len(server.data_lines()) == 2, 'the second post')
        self.assertFalse(self.js("return document.getElementById('token').open"))
        self.wait(lambda d: len(self.browser.find_elements(By.CSS_SELECTOR, 'button.delete')) == 2,
                  'the own messages')
        self.browser.find_elements(By.CSS_SELECTOR, 'button.delete')[0].click()
        self.answer(yes=True)
        self.wait(lambda d: len(server.data_lines()) == 1, 'the deletion')
        self.assertFalse(self.js("return document.getElementById('token').open"))
        # Another browser that gives up when asked stores nothing and says why.
        self.js("localStorage.clear()")
        self.open(server)
        self.post_from_form('三通目')
        self.token_question()
        self.give_token(None)
        self.wait(lambda d: self.send_status().startswith('送信できませんでした'), 'the refusal')
        self.assertIn('正しい送信トークンが必要です', self.send_status())
        self.assertEqual(len(server.data_lines()), 1)

    def test_a_browser_that_the_access_check_refuses_is_told_so(self):
        # An empty PC-name list refuses every PC, the page's "web" among them.
        server = self.server('pcNameCheck=1\n')
        self.open(server)
        self.post_from_form('届かない')
        self.wait(lambda d: self.send_status().startswith('送信できませんでした'), 'the refusal')
        self.assertIn('許可していません（アクセスチェック）', self.send_status())
        self.assertFalse(self.js("return document.getElementById('token').open"))
        self.assertEqual(server.data_lines(), [])


class Coverage(PageTest):

    def test_each_message_shows_its_counts_and_opens_its_list_of_pcs(self):
        server = self.server()
        pc = ['グループＡ', '00-1A-2B-3C-4D-5E', '10.0.0.5', 'PC01', 'taro']
        server.call('checkMessage', 45000.0, *pc)  # PC01 becomes known
        self.open(server)  # the page is no PC: it never counts
        server.post('会議は15時から', group='グループＡ', randam=42)
        self.wait(lambda d: len(self.cards()) == 1, 'the message')
        button = self.wait(lambda d: d.find_element(By.CSS_SELECTOR, 'button.coverage'),
                           'the counts')
        self.wait(lambda d: button.text == '配信 0/1　既読 0', 'the counts')
        self.assertIn('会議は15時から', server.call('checkMessage', 45000.0, *pc))
        when = strict_split(server.data_lines()[0].decode('cp932'))[1]
        self.assertTrue(server.call('ackMessage', day_value(when), 42, pc[1], pc[3], pc[4]))
        self.browser.find_element(By.ID, 'refresh').click()
        self.wait(lambda d: button.text == '配信 1/1　既読 1', 'the new counts')
        self.assertNotIn('web', server.call('getActivePcList'))
        button.click()
        self.wait(lambda d: d.execute_script("return document.getElementById('audience').open"),
                  'the list')
        rows = self.js("""return [...document.querySelectorAll('#audience tbody tr')]
                          .map((r) => [...r.cells].map((c) => c.textContent))""")
        self.assertEqual([r[0] for r in rows], ['PC01'])
        self.assertEqual([r[1:3] + [bool(r[3]), bool(r[4])] for r in rows],
                         [['taro', 'グループＡ', True, True]])
        self.assertEqual(self.js("return document.querySelector('#audience .count').textContent"),
                         '配信 1/1　既読 1')

    def test_the_counts_of_all_messages_on_screen_come_in_one_light_call(self):
        server = self.server()
        for i in range(20):
            server.post(f'お知らせ {i}', randam=i, when=datetime.now() - timedelta(minutes=i))
        self.browser.get_log('performance')  # drop what came before
        self.open(server, 1280, 4000)
        self.wait(lambda d: d.execute_script(
            "return [...document.querySelectorAll('button.coverage')].filter((b) => !b.hidden)"
            ".length === 20"), 'the counts of every message')
        methods = []
        for entry in self.browser.get_log('performance'):
            message = json.loads(entry['message'])['message']
            if message['method'] == 'Network.requestWillBeSent':
                url = message['params']['request']['url']
                if METHODS in url:
                    methods.append(url.split(METHODS)[1])
        self.assertEqual(methods.count('getDeliveryCounts'), 1, methods)
        self.assertNotIn('getDeliveryList', methods)


class Layout(PageTest):

    def test_the_page_fits_a_phone_and_a_desktop_and_asks_nothing_of_other_hosts(self):
        server = self.server()
        now = datetime.now().replace(microsecond=0)
        pcs = [('グループＡ', '00-1A-2B-3C-4D-5E', '10.0.0.5', 'PC01', '田中'),
               ('グループＢ', '00-1A-2B-3C-4D-6F', '10.0.0.6', 'PC02', '佐藤')]
        for pc in pcs:
            server.call('checkMessage', 45000.0, *pc)
        seeded = [
            (50, 0, '', '', '本日は全館停電点検のため、18時以降はサーバーを停止します。'),
            (35, 5, 'グループＡ', '会議', '営業会議は 15:00 から第2会議室で行います。\n資料は共有フォルダにあります。'),
            (20, 12, ALL_GROUPS, '', '防災訓練：14時に非常ベルが鳴ります。\n係の指示に従って避難してください。'),
            (5, 2, 'グループＢ', '来客', '受付に ABC 商事の山本様がお見えです。'),
        ]
        for i, (minutes, level, group, keyword, text) in enumerate(seeded):
            server.post(text.replace('\n', '\f'), group=group, keyword=keyword, level=level,
                        randam=100 + i, sender=['管理者', '田中', '総務部', '受付'][i],
                        when=now - timedelta(minutes=minutes))
        for pc in pcs:
            server.call('checkMessage', 45000.0, *pc)
        drill = clock_text(now - timedelta(minutes=20))
        server.call('ackMessage', day_value(drill), 102, pcs[0][1], pcs[0][3], pcs[0][4])
        self.browser.get_log('performance')  # drop what came before
        for width, height, name in ((390, 844, 'web-page-phone.png'),
                                    (1280, 860, 'web-page-desktop.png')):
            self.open(server, width, height)
            self.wait(lambda d: d.execute_script(
                "return [...document.querySelectorAll('button.coverage')]"
                ".some((b) => !b.hidden)"), 'the counts')
            if width > 900:
                server.post('新着：本日のランチ会は中止になりました。', level=1, randam=200,
                            sender='総務部')
                self.wait(lambda d: d.title.startswith('(1)'), 'the news')
            overflow = self.js("return document.documentElement.scrollWidth - window.innerWidth")
            self.assertLessEqual(overflow, 0, f'nothing wider than {width} pixels')
            self.assertTrue(self.browser.find_element(By.ID, 'messages').is_displayed())
            self.assertTrue(self.browser.find_element(By.CSS_SELECTOR, '#compose summary')
                            .is_displayed())
            # Keyboard users can skip the header and the form to the list.
            self.assertEqual(self.js("return document.querySelector('.skip').getAttribute('href')"),
                             '#messages')
            unlabelled = self.js("""
                return [...document.querySelectorAll('input, select, textarea')]
                  .filter((e) => e.type !== 'radio' && !(e.labels && e.labels.length))
                  .map((e) => e.id)""")
            self.assertEqual(unlabelled, [])
            self.browser.save_screenshot(os.path.join(SHOTS, name))
            # The send form, open, fits as well.
            self.js("document.getElementById('compose').open = true")
            self.assertLessEqual(
                self.js("return document.documentElement.scrollWidth - window.innerWidth"), 0)
            self.assertTrue(self.browser.find_element(By.CSS_SELECTOR, 'button.send').is_displayed())
        requested = set()
        for entry in self.browser.get_log('performance'):
            message = json.loads(entry['message'])['message']
            if message['method'] == 'Network.requestWillBeSent':
                requested.add(message['params']['request']['url'])
        self.assertTrue(requested)
        self.assertEqual([u for u in requested if u.startswith(('http:', 'https:', 'ws'))
                          and not u.startswith(server.url)], [])


class Tabs(PageTest):
    """The tabs of one browser share one held wait."""

    def leaders(self, handles):
        count = 0
        for handle in handles:
            self.browser.switch_to.window(handle)
            count += self.js("return document.documentElement.dataset.feed === 'leader'")
        return count

    def test_ten_tabs_each_list_the_messages_at_once_and_one_of_them_holds_the_wait(self):
        server = self.server()
        now = datetime.now()
        for i in range(3):
            server.post(f'タブ {i}', randam=i, when=now - timedelta(minutes=10 - i))
        first = self.browser.current_window_handle
        self.browser.get('about:blank')
        handles = []
        try:
            for tab in range(10):
                self.browser.switch_to.new_window('tab')
                started = time.monotonic()
                self.browser.get(server.url)
                self.wait(lambda d: len(self.cards()) == 3, f'the messages in tab {tab + 1}')
                self.assertLess(time.monotonic() - started, 2.0, f'tab {tab + 1}')
                handles.append(self.browser.current_window_handle)
            until(lambda: self.leaders(handles) == 1, what='one tab to hold the wait')
            # What the one wait brings reaches every tab.
            server.post('全タブへ', randam=9)
            for handle in handles:
                self.browser.switch_to.window(handle)
                self.wait(lambda d: len(self.cards()) == 4, 'the news in every tab')
            # The leading tab goes: another one takes the wait over.
            for handle in handles:
                self.browser.switch_to.window(handle)
                if self.js("return document.documentElement.dataset.feed === 'leader'"):
                    self.browser.close()
                    handles.remove(handle)
                    break
            until(lambda: self.leaders(handles) == 1, what='another tab to hold the wait')
            server.post('引き継ぎ後', randam=10)
            for handle in handles:
                self.browser.switch_to.window(handle)
                self.wait(lambda d: len(self.cards()) == 5, 'the news after the change')
        finally:
            for handle in self.browser.window_handles:
                if handle != first:
                    self.browser.switch_to.window(handle)
                    self.browser.close()
            self.browser.switch_to.window(first)


class Appearance(PageTest):

    def colours(self):
        return self.js("""
            const style = getComputedStyle(document.documentElement);
            const card = getComputedStyle(document.querySelector('.history'));
            return [style.backgroundColor, style.color, card.backgroundColor];""")

    def test_the_page_follows_the_browsers_dark_preference(self):
        server = self.server()
        server.post('暗い画面でも読める', randam=1)
        self.open(server)
        try:
            light = self.colours()
            self.assertEqual(light, ['rgb(243, 245, 248)', 'rgb(28, 35, 48)', 'rgb(255, 255, 255)'])
            self.browser.execute_cdp_cmd('Emulation.setEmulatedMedia', {
                'features': [{'name': 'prefers-color-scheme', 'value': 'dark'}]})
            dark = self.colours()
            self.assertEqual(dark, ['rgb(18, 22, 28)', 'rgb(227, 231, 238)', 'rgb(28, 34, 43)'])
            # The text of a message takes the light ink on the dark card.
            self.assertEqual(self.js("return getComputedStyle(document.querySelector("
                                     "'#messages .text')).color"), 'rgb(227, 231, 238)')
        finally:
            self.browser.execute_cdp_cmd('Emulation.setEmulatedMedia', {'features': []})

    def test_long_unbroken_words_wrap_on_a_phone(self):
        long_group = 'Ｇ' * 255
        server = self.server(groups=f'{GROUPS}\t{long_group}')
        word = 'x' * 255
        server.post(word, group=long_group, keyword='k' * 255, sender='s' * 255, randam=1)
        server.post('あ' * 255, group='', sender='送' * 255, randam=2)
        self.open(server, 375, 800)
        self.wait(lambda d: len(self.cards()) == 2, 'the messages')
        for compose_open in (False, True):
            self.js("document.getElementById('compose').open = arguments[0]", compose_open)
            Select(self.browser.find_element(By.ID, 'view-group')).select_by_value(long_group)
            overflow = self.js("return document.documentElement.scrollWidth - window.innerWidth")
            self.assertLessEqual(overflow, 0, f'form open: {compose_open}')
            widest = self.js("""return Math.max(...[...document.querySelectorAll('body *')]
                                .map((e) => e.getBoundingClientRect().right))""")
            self.assertLessEqual(widest, self.js("return window.innerWidth"))


class Keyboard(PageTest):

    def keys(self, *keys):
        ActionChains(self.browser).send_keys(*keys).perform()

    def focused(self):
        return self.js("const e = document.activeElement; return e.id || e.className")

    def test_a_message_is_posted_with_the_keyboard_alone(self):
        server = self.server()
        self.open(server)
        # The first Tab reaches the link past the header and the form, to the list.
        self.keys(Keys.TAB)
        self.assertEqual(self.focused(), 'skip')
        self.keys(Keys.ENTER)
        self.assertEqual(self.focused(), 'messages')
        self.browser.find_element(By.ID, 'message').send_keys('本日は', Keys.ENTER, '晴れ')
        # The icons are one group of radio buttons: arrows choose.
        self.js("document.querySelector('input[name=level]:checked').focus()")
        self.keys(Keys.ARROW_RIGHT, Keys.ARROW_RIGHT)
        self.assertEqual(self.js("return document.querySelector('input[name=level]:checked').value"),
                         '2')
        self.browser.find_element(By.ID, 'sender').send_keys('山田')
        self.keys(Keys.TAB)
        self.assertEqual(self.focused(), 'send')
        # Escape answers the question with no; いいえ has the focus, はい is one Tab back.
        self.keys(Keys.ENTER)
        self.wait(lambda d: d.execute_script("return document.getElementById('ask').open"), 'ask')
        self.keys(Keys.ESCAPE)
        self.wait(lambda d: not d.execute_script("return document.getElementById('ask').open"),
                  'the question to close')
        self.assertEqual(server.data_lines(), [])
        self.browser.find_element(By.CSS_SELECTOR, 'button.send').send_keys(Keys.ENTER)
        self.wait(lambda d: d.execute_script("return document.getElementById('ask').open"), 'ask')
        self.assertEqual(self.js("return document.activeElement.value"), 'no')
        ActionChains(self.browser).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT) \
            .perform()
        self.assertEqual(self.js("return document.activeElement.value"), 'yes')
        self.keys(Keys.ENTER)
        until(lambda: server.data_lines(), what='the stored record')
        fields = strict_split(server.data_lines()[0].decode('cp932'))
        self.assertEqual((fields[3], fields[6], fields[11]), ('本日は\f晴れ', '2', '山田'))


class PageCode(PageTest):
    """The page's record code in the browser, against the server's own rules."""

    def test_records_split_and_encode_as_the_programs_do(self):
        server = self.server()
        self.open(server)
        results = self.browser.execute_async_script('''
            const done = arguments[arguments.length - 1];
            import('/web/records.js').then((r) => done({
              strict: [
                r.tabSplit('■\\t"2025/12/08 12:00:00"\\t1'),
                r.tabSplit('a\\t'), r.tabSplit('\\t\\t'), r.tabSplit(''),
                r.tabSplit('"say ""hi"""\\tx'), r.tabSplit('"open'),
              ],
              loose: [r.tabSplit('A\\t\\tB', true), r.tabSplit('A B', true),
                      r.tabSplit('"A B"', true), r.tabSplit('""', true)],
              memo: [r.memoToText('A\\r\\nB\\r\\n\\r\\n'), r.memoToText('x \\t'),
                     r.memoToText(' \\n \\n'), r.memoToText('a\\rb\\nc'),
                     r.memoToText('全角\\u3000')],
              values: [r.dateTimeValue('2025/12/08 12:00:00'),
                       r.dateTimeValue('1899/12/30 00:00:00'),
                       r.dateTimeValue('2025/2/3 4:05:06.7'),
                       r.dateTimeValue('2025/02/30 00:00:00')],
            }));
            ''')
        self.assertEqual(results['strict'], [['■', '2025/12/08 12:00:00', '1'], ['a', ''],
                                             ['', '', ''], [], ['say "hi"', 'x'], ['open']])
        self.assertEqual(results['loose'], [['A', 'B'], ['A', 'B'], ['A B'], ['']])
        self.assertEqual(results['memo'], ['A\fB', 'x', '', 'a\fb\fc', '全角\u3000'])
        day = (datetime(2025, 12, 8) - datetime(1899, 12, 30)).days
        self.assertEqual(results['values'][:2], [day + 0.5, 0])
        self.assertAlmostEqual(results['values'][2],
                               (datetime(2025, 2, 3) - datetime(1899, 12, 30)).days
                               + (4 * 3600000 + 5 * 60000 + 6000 + 700) / 86400000, places=12)
        self.assertIsNone(results['values'][3])  # NaN arrives as null


    def test_the_request_is_built_as_the_programs_build_it(self):
        """The cases the C++ request unit is tested with (tests/common)."""
        with open(REQUEST_CASES, encoding='utf-8') as f:
            shared = json.load(f)
        server = self.server()
        self.open(server)
        page = self.browser.execute_async_script('''
            const [cases, done] = arguments;
            Promise.all([import('/web/records.js'), import('/web/compose.js')]).then(([r, c]) => done({
              keys: r.REQUEST_KEYS, maxText: r.MAX_TEXT_LENGTH, maxMessageText: r.MAX_MESSAGE_LENGTH,
              requests: cases.map((f) => c.requestText(f)),
            }));
            ''', [case['fields'] for case in shared['build']])
        self.assertEqual(page['keys'], shared['keys'])
        self.assertEqual((page['maxText'], page['maxMessageText']),
                         (shared['maxText'], shared['maxMessageText']))
        for case, request in zip(shared['build'], page['requests']):
            self.assertEqual(request, '\r\n'.join(case['request']), case['what'])
        # A sender or keyword longer than the server takes cannot be typed.
        self.assertEqual(self.js("return [...document.querySelectorAll('input[type=text]')]"
                                 ".map((e) => e.maxLength)"), [shared['maxText']] * 2)


def main():
    global SERVER, SHOTS
    parser = argparse.ArgumentParser()
    parser.add_argument('--server', required=True)
    parser.add_argument('--shots')
    options, rest = parser.parse_known_args()
    SERVER = os.path.abspath(options.server)
    if webdriver is None or not CHROMIUM or not CHROMEDRIVER:
        print('skipped: chromium, chromium-driver and python3-selenium are needed '
              '(bash scripts/deps.sh installs them)')
        return 77
    shots = options.shots or tempfile.mkdtemp(prefix='qelm-web-shots-')
    os.makedirs(shots, exist_ok=True)
    SHOTS = shots
    try:
        result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    finally:
        if PageTest.browser is not None:
            PageTest.browser.quit()
        if not options.shots:
            shutil.rmtree(shots, ignore_errors=True)
    return 0 if result.wasSuccessful() else 1


if __name__ == '__main__':
    sys.exit(main())
