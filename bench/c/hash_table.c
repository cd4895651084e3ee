/* hash_table: string keys to integers in an open-addressing table, fresh each
   round (small: R = 2). */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

enum { n_keys = 2000, m_absent = 200, slots = 4096 };

struct slot { const char* key; uint32_t len; int value; };
static struct slot table[slots];
static char keys[n_keys + m_absent + 1][8];
static uint32_t key_len[n_keys + m_absent + 1];

static uint32_t hash(const char* k, uint32_t n) {
    uint32_t h = 2166136261u;
    for (uint32_t i = 0; i < n; i++) h = (h ^ (unsigned char)k[i]) * 16777619u;
    return h;
}

static struct slot* find(const char* k, uint32_t n) {
    for (uint32_t i = hash(k, n) & (slots - 1);; i = (i + 1) & (slots - 1)) {
        struct slot* s = &table[i];
        if (s->key == NULL || (s->len == n && memcmp(s->key, k, n) == 0)) return s;
    }
}

int main(int argc, char** argv) {
    int rounds = argc > 1 ? 2 : 5000;
    for (int i = 1; i <= n_keys + m_absent; i++) key_len[i] = (uint32_t)sprintf(keys[i], "K%d", i);
    long total = 0, misses = 0;
    for (int r = 0; r < rounds; r++) {
        memset(table, 0, sizeof table);
        for (int i = 1; i <= n_keys; i++) {
            struct slot* s = find(keys[i], key_len[i]);
            s->key = keys[i];
            s->len = key_len[i];
            s->value = (i * 7 + r) % 1000;
        }
        for (int i = 2; i <= n_keys; i += 2) find(keys[i], key_len[i])->value += 1;
        long sum = 0;
        for (int i = 1; i <= n_keys; i++) sum += find(keys[i], key_len[i])->value;
        for (int i = 1; i <= m_absent; i++)
            if (find(keys[n_keys + i], key_len[n_keys + i])->key == NULL) misses++;
        total = (total + sum) % 1000003;
    }
    printf("hash_table total=%ld misses=%ld\n", total, misses);
    return 0;
}
